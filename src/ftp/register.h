// Registers QelOrderProcess.FTP.
#pragma once

namespace qel {

void registerFtpComponents();

}  // namespace qel
