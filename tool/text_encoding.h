// Conversions between the tool's UTF-8 text, the platform's paths and the
// library's UTF-16 strings.
#ifndef QUILLON_TOOL_TEXT_ENCODING_H_
#define QUILLON_TOOL_TEXT_ENCODING_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "quillon/quillon.h"

namespace quillon::tool {

using LibraryString = std::basic_string<QuillonChar>;

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; a byte that does not belong to a valid sequence becomes
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// The path as the library takes it. False (with `error` set) when the name
// cannot be converted, such as a POSIX name that is not valid UTF-8.
bool ToLibraryPath(const std::filesystem::path& path, LibraryString& out, std::string& error);

// The path as the tool prints it: UTF-8 on Windows, the name's own bytes on
// POSIX systems (which may not be valid UTF-8).
std::string DisplayPath(const std::filesystem::path& path);

// A path from text the user gave (an argument or a manifest line), UTF-8 on
// Windows and taken byte for byte elsewhere.
std::filesystem::path PathFromUtf8(std::string_view text);

// The file name as the library's name key sees it: the part of the path
// after its last separator, a backslash included on every platform.
std::u16string NameKeyName(const LibraryString& libraryPath);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_TEXT_ENCODING_H_
