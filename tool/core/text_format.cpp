/*
 * Formats numbers, messages and names for the tool's output, and reads escaped names back. Escaped
 * serves both EscapeName, which UnescapeName reverses, and EscapeForText, whose single backslashes
 * make it fit for display only. MarkedLine gathers its parts first and chooses the form in Text,
 * because one field that needs escaping changes how every field of the line is written.
 */
#include "tool/core/text_format.h"

#include <cstdio>

#include "tool/core/text_encoding.h"

namespace quillon::tool {

std::string Hex64(std::uint64_t value) {
  // 16 digits and the closing NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

std::string CsvField(const std::string& text) {
  // Other text stays unquoted. A quote inside is doubled: a"b is written "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string ShortenedMessage(std::string_view message) {
  if (message.size() <= MaxMessageBytes) return std::string(message);
  // The start's share is the larger: it holds what the message is about.
  constexpr std::size_t KeptEnd = MaxMessageBytes / 8;
  constexpr std::size_t KeptStart = MaxMessageBytes / 2;
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(message[at]) & 0xC0) == 0x80; };
  // A cut that falls inside a UTF-8 character moves outward, the start back and the end forward,
  // so both kept pieces hold whole characters. The count in the message includes the bytes this
  // drops.
  std::size_t start = KeptStart;
  while (start > 0 && continues(start)) --start;
  std::size_t end = message.size() - KeptEnd;
  while (end < message.size() && continues(end)) ++end;
  return std::string(message.substr(0, start)) + "[... " + std::to_string(end - start) + " bytes left out ...]" +
         std::string(message.substr(end));
}

namespace {

// Covers the range 0x80 to 0x9F as well, which valid UTF-8 encodes in two bytes.
bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void AppendByteEscape(std::string& out, unsigned char byte) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

// The one escaper: every byte outside valid UTF-8 and every control
// character escaped; a backslash doubled only for a name, which is read back.
std::string Escaped(std::string_view text, bool doubleBackslashes) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint sequence = DecodeUtf8At(text, i);
    if (sequence.Length == 0) {
      // Escapes a single byte and decodes again from the next, so a valid character after a stray
      // byte is kept.
      AppendByteEscape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (sequence.Code) {
      case '\\': out += doubleBackslashes ? "\\\\" : "\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (IsControl(sequence.Code)) {
          // Escapes the encoded bytes, not the code point: U+0085 becomes \xc2\x85, which
          // UnescapeName turns back into the same two bytes.
          for (std::size_t k = 0; k < sequence.Length; ++k)
            AppendByteEscape(out, static_cast<unsigned char>(text[i + k]));
        } else {
          out.append(text.substr(i, sequence.Length));
        }
    }
    i += sequence.Length;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter is one column
    // wide.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// A backslash alone does not ask for escaping, since unmarked text is read as it stands.
bool NeedsEscaping(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint sequence = DecodeUtf8At(text, i);
    if (sequence.Length == 0 || IsControl(sequence.Code)) return true;
    i += sequence.Length;
  }
  return false;
}

std::string EscapeName(std::string_view name) { return Escaped(name, true); }

std::string EscapeForText(std::string_view text) { return Escaped(text, false); }

// The reverse of EscapeName. An unknown letter after a backslash, or a backslash at the end, fails
// the whole text.
std::optional<std::string> UnescapeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // `i` stands on the 'x' and both digits must follow: "\x41" gives 'A', "\x4" fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

MarkedLine& MarkedLine::Field(std::string_view text, std::size_t width) {
  Parts.push_back({std::string(text), width, true});
  return *this;
}

MarkedLine& MarkedLine::Between(std::string_view text) {
  Parts.push_back({std::string(text), 0, false});
  return *this;
}

bool MarkedLine::Marked() const {
  if (!Escapes) return false;
  for (const Part& part : Parts) {
    if (part.IsField && NeedsEscaping(part.Text)) return true;
  }
  // A line that starts with a backslash reads as marked.
  for (const Part& part : Parts) {
    // The first part with any text decides, as it supplies the line's first character. A field \a
    // is then written \\\a: the mark, then the doubled backslash.
    if (!part.Text.empty()) return part.IsField && part.Text.front() == '\\';
  }
  return false;
}

std::string MarkedLine::Text() const {
  const bool marked = Marked();
  std::string line = marked ? "\\" : "";
  for (const Part& part : Parts) {
    if (!part.IsField) {
      line += part.Text;
      continue;
    }
    const std::string written = marked ? EscapeName(part.Text) : part.Text;
    line += written;
    // Measured on the escaped form, so columns line up as printed. Longer text is not cut, and the
    // mark is not counted.
    const std::size_t width = DisplayWidth(written);
    if (width < part.Width) line.append(part.Width - width, ' ');
  }
  return line;
}

std::string MarkedName(std::string_view name) { return MarkedLine().Field(name).Text(); }

// Reverses MarkedName: without the mark, text is taken byte for byte, backslashes included.
std::optional<std::string> UnmarkName(std::string_view text) {
  if (text.empty() || text.front() != '\\') return std::string(text);
  return UnescapeName(text.substr(1));
}

// Adds no mark, so the result is for showing and cannot be reliably read back.
std::string ShownName(std::string_view name) { return NeedsEscaping(name) ? EscapeName(name) : std::string(name); }

std::string CountOf(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast, a negative char would shift to a negative index.
    const auto byte = static_cast<unsigned char>(c);
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
  }
  return out;
}

}  // namespace quillon::tool
