// Text for people and for line-based readers: hexadecimal numbers, CSV
// fields and names escaped so that they cannot break a line.
#ifndef QUILLON_TOOL_CORE_TEXT_FORMAT_H_
#define QUILLON_TOOL_CORE_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::tool {

// Lower-case hexadecimal, zero-padded to the value's width.
std::string Hex64(std::uint64_t value);
std::string Hex32(std::uint32_t value);

// A field quoted for CSV when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Characters a terminal shows for `text`: an estimate, for alignment, that
// counts UTF-8 lead bytes.
std::size_t DisplayWidth(std::string_view text);

// A message for people, whole up to MaxMessageBytes; a longer one, such as
// one that quotes a name of megabytes, keeps its start and its end (whole
// UTF-8 sequences) and says how many bytes it leaves out between them.
constexpr std::size_t MaxMessageBytes = 8192;
std::string ShortenedMessage(std::string_view message);

// The one rule for every byte the tool writes to a terminal or to a
// line-based reader: text that holds a control character (C0, DEL or C1) or
// bytes that are not valid UTF-8 needs escaping; nothing else does.
bool NeedsEscaping(std::string_view text);

// The escaped form of a name: a backslash as \\, newline, tab and carriage
// return as \n, \t and \r, and every other control character and every byte
// outside valid UTF-8 as \xNN (lower-case hex), one escape a byte.
std::string EscapeName(std::string_view name);

// A message for people (which may quote names already shown, backslashes
// and all): what needs escaping is escaped as EscapeName escapes it, and a
// backslash stays as it is, since nothing reads a message back.
std::string EscapeForText(std::string_view text);

// The name that EscapeName made; nullopt for an unknown or cut escape.
std::optional<std::string> UnescapeName(std::string_view text);

// A line of line-based output, as the checksum tools write theirs: when a
// field needs escaping, or the line would start with a backslash, the line
// starts with a backslash and every field of it is escaped (EscapeName), so
// that a reader unescapes each field of a marked line and none of another;
// otherwise every field is written as it is. What lies between the fields
// (separators, brackets) is the caller's and is written as it is. The one
// builder of every such line: text rows, listings, --list-duplicates, audit.
class MarkedLine {
 public:
  // `escapes` false: fields as they are and no mark, for lines that end
  // with NUL (-z), where the NUL alone ends a name.
  explicit MarkedLine(bool escapes = true) : Escapes(escapes) {}

  // A field, padded with spaces after its written form to `width`
  // characters (an estimate that counts UTF-8 lead bytes).
  MarkedLine& Field(std::string_view text, std::size_t width = 0);
  // Text between fields, written as it is.
  MarkedLine& Between(std::string_view text);

  bool Marked() const;
  std::string Text() const;

 private:
  struct Part {
    std::string Text;
    std::size_t Width = 0;
    bool IsField = false;
  };
  std::vector<Part> Parts;
  bool Escapes;
};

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
