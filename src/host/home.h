// The home folder of the installation: QEL_HOME, or --home of qelorder, default "./qel-home".
// The configuration component answers it as BaseFolder, with ConfigFolder = <home>/config.
#pragma once

#include <string>

namespace qel {

std::string homeFolder();
void setHomeFolder(const std::string& path);  // also forgets the cached connection string

}  // namespace qel

namespace qel {

// When on, the log component also copies every entry to stderr (qelorder -v).
void setLogEcho(bool on);
bool logEcho();

}  // namespace qel
