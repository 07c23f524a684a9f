#include "lib/ftp_operations.h"
#include "platform/variant.h"

namespace qel {

bool FtpSettings::ftpMode() const {
    return toLower(useFtp) == "true";
}

}  // namespace qel
