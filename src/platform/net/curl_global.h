// libcurl's process-wide initialisation, done once for every client built on libcurl (FTP and
// HTTP). Call it before creating an easy handle; it is cheap after the first call.
//
// libcurl allocates through this layer: every block it frees or moves is wiped first, so that a
// request body it copied (a card number on its way to the gateway, an FTP password) does not stay
// behind in freed memory.
#pragma once

namespace qel {

void ensureCurlInitialised();

}  // namespace qel
