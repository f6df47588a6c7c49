// Text for people and for line-based readers: hexadecimal numbers, CSV
// fields and names escaped so that they cannot break a line.
#ifndef QUILLON_TOOL_CORE_TEXT_FORMAT_H_
#define QUILLON_TOOL_CORE_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::tool {

// Lower-case hexadecimal, zero-padded to the value's width.
std::string Hex64(std::uint64_t value);
std::string Hex32(std::uint32_t value);

// A field quoted for CSV when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Text for a terminal or a line-based reader: control characters escaped,
// so that a name cannot break a line.
std::string EscapeForText(std::string_view text);

// A message for people, whole up to MaxMessageBytes; a longer one, such as
// one that quotes a name of megabytes, keeps its start and its end (whole
// UTF-8 sequences) and says how many bytes it leaves out between them.
constexpr std::size_t MaxMessageBytes = 8192;
std::string ShortenedMessage(std::string_view message);

// Names in line-based output, as the checksum tools write them: a name that
// holds a control character (C0, DEL or C1) or bytes that are not valid
// UTF-8 needs escaping, and a line that holds such a name starts with a
// backslash. Other names, backslashes and all, are written as they are.
bool NeedsEscaping(std::string_view name);

// The escaped form: a backslash as \\, newline, tab and carriage return as
// \n, \t and \r, and every other control character and every byte outside
// valid UTF-8 as \xNN (lower-case hex), one escape a byte.
std::string EscapeName(std::string_view name);

// The name that EscapeName made; nullopt for an unknown or cut escape.
std::optional<std::string> UnescapeName(std::string_view text);

// What starts a line of line-based output that holds `name`: a backslash
// when the name needs escaping, nothing otherwise.
std::string_view LineMarkFor(std::string_view name);

// A name where nothing before it on its line or in its field can carry
// the mark (CSV fields, lines that start with the name): the backslash and
// the escaped form when the name needs escaping or itself starts with a
// backslash, the name as it is otherwise. UnmarkName reads it back.
std::string MarkedName(std::string_view name);
std::optional<std::string> UnmarkName(std::string_view text);

// A name as every output and message shows it: escaped when it needs it,
// as it is otherwise.
std::string ShownName(std::string_view name);

// "1 file", "2 files": the count and the noun that goes with it.
std::string CountOf(std::size_t count, std::string_view one, std::string_view many);

// Bytes as lower-case hex, two digits each.
std::string HexBytes(std::string_view bytes);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_TEXT_FORMAT_H_
