/*
 * Installs libcurl's allocation callbacks once per process. Frees and reallocations zero a block's
 * whole usable size before giving it back; plain allocations go straight to the C library.
 */
#include "platform/net/curl_global.h"

#include <curl/curl.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qel {
namespace {

void wipingFree(void* block) {
    if (block == nullptr) return;
    ::explicit_bzero(block, ::malloc_usable_size(block));
    std::free(block);
}

void* wipingRealloc(void* block, size_t size) {
    // A null block and a zero size follow realloc's contract, which libcurl relies on.
    if (block == nullptr) return std::malloc(size);
    if (size == 0) {
        wipingFree(block);
        return nullptr;
    }
    // Always a new block, so that the old one can be wiped before it is given back.
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    // Shrinking copies only `size` bytes; growing copies all of the old block's usable bytes.
    std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
    wipingFree(block);
    return moved;
}

void* plainMalloc(size_t size) {
    return std::malloc(size);
}
void* plainCalloc(size_t count, size_t size) {
    return std::calloc(count, size);
}
char* plainStrdup(const char* text) {
    return ::strdup(text);
}

}  // namespace

void ensureCurlInitialised() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the single initialisation has finished.
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, plainMalloc, wipingFree, wipingRealloc, plainStrdup,
                             plainCalloc);
    });
}

}  // namespace qel
