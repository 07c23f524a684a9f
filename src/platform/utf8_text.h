// Whether bytes are well-formed UTF-8 text: what the shop stores as text must be, so that
// PostgreSQL takes it and every reader shows it as written.
//
// Rules: shortest forms only (no overlong encodings), no UTF-16 surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF; a sequence cut off at the end is invalid. The empty text is valid.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qel {

bool isValidUtf8(std::string_view text);
// The byte offset of the first byte that is not part of well-formed UTF-8; nullopt when all is.
std::optional<size_t> firstInvalidUtf8(std::string_view text);

}  // namespace qel
