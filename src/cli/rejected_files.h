// The files of rejected confirmation lines ("<confirmation file>.rejected") that wait for the
// operator: beside each local confirmation file of the export-file definitions, and in the
// download folder of the FTP definitions.
#pragma once

#include <string>
#include <vector>

namespace qel::cli {

std::vector<std::string> rejectedConfirmationFiles();

}  // namespace qel::cli
