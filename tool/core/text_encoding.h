// Conversions between the tool's UTF-8 text and the library's UTF-16
// strings. (Paths go through the platform's part, support/platform.h.)
#ifndef QUILLON_TOOL_CORE_TEXT_ENCODING_H_
#define QUILLON_TOOL_CORE_TEXT_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "quillon/quillon.h"

namespace quillon::tool {

using LibraryString = std::basic_string<QuillonChar>;

// A code point decoded from UTF-8 and the bytes it took; Length 0 when the
// bytes are no valid sequence (overlong, a surrogate, past U+10FFFF, cut).
struct Utf8Sequence {
  char32_t Code = 0;
  std::size_t Length = 0;
};

// The sequence that starts at text[i], for i < text.size().
Utf8Sequence DecodeUtf8At(std::string_view text, std::size_t i);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; a byte that does not belong to a valid sequence becomes
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// The file name as the library's name key sees it: the part of the path
// after its last separator, a backslash included on every platform.
std::u16string NameKeyName(const LibraryString& libraryPath);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_TEXT_ENCODING_H_
