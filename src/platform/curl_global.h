// libcurl's process-wide initialisation, done once for every client built on libcurl (FTP and
// HTTP). Call it before creating an easy handle; it is cheap after the first call.
#pragma once

namespace qel {

void ensureCurlInitialised();

}  // namespace qel
