/*
 * Registers the FTP class under its prog id so it can be created by name.
 */
#include "ftp/register.h"
#include "ftp/ftp.h"

namespace qel {

void registerFtpComponents() {
    registerClass<FTP>(kFtpProgId);
}

}  // namespace qel
