// Conversions between the tool's UTF-8 text and the library's UTF-16
// strings, on the code points of io/unicode.h. (Paths go through the
// platform's part, support/platform.h.)
#ifndef QUILLON_TOOL_CORE_TEXT_ENCODING_H_
#define QUILLON_TOOL_CORE_TEXT_ENCODING_H_

#include <optional>
#include <string>
#include <string_view>

#include "io/unicode.h"
#include "quillon/quillon.h"

namespace quillon::tool {

using LibraryString = std::basic_string<QuillonChar>;

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; a byte that does not belong to a valid sequence becomes
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// A POSIX name's bytes as UTF-16, bytes outside valid UTF-8 as the lone
// surrogates U+DC80..U+DCFF, and back; the way back fails on any other lone
// surrogate. The library turns such a path into the same bytes.
std::u16string NameToUtf16(std::string_view bytes);
std::optional<std::string> Utf16ToName(std::u16string_view text);

// The file name as the library's name key sees it: the part of the path
// after its last separator, a backslash included on every platform.
std::u16string NameKeyName(const LibraryString& libraryPath);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_TEXT_ENCODING_H_
