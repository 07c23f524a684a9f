// The home folder of the installation: QEL_HOME, or --home of qelorder, default "./qel-home".
// The configuration component answers it as BaseFolder, with ConfigFolder = <home>/config.
#pragma once

#include <string>

namespace qel {

std::string homeFolder();
void setHomeFolder(const std::string& path);  // also forgets the cached connection string

}  // namespace qel
