// Names and text both ways on arbitrary bytes, read once as a name's bytes
// and once as UTF-16 units (little-endian pairs):
// - a name's bytes come back exactly from their UTF-16, from their
//   escaped form and from their marked form, and the path conversion of the library gives the same
//   bytes as the tool's;
// - UTF-16 that has bytes gives them again after one more round, and the
//   text conversions keep valid text as it is;
// - a name needs escaping exactly when its escaped form differs from it
//   other than by doubled backslashes;
// - a checksum line as hash writes it, with a newline or a NUL as its end,
//   gives check the name again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "io/utf8_path.h"
#include "tool/core/checksum_line.h"
#include "tool/core/text_encoding.h"
#include "tool/core/text_format.h"

namespace {

using quillon::tool::EscapeName;
using quillon::tool::NameToUtf16;
using quillon::tool::NeedsEscaping;
using quillon::tool::UnescapeName;
using quillon::tool::Utf16ToName;
using quillon::tool::Utf16ToUtf8;
using quillon::tool::Utf8ToUtf16;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Undoubled(const std::string& escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    out += escaped[i];
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '\\') ++i;
  }
  return out;
}

// The library's conversion of units without a NUL, where the result fits.
void SameAsLibrary(const std::u16string& units, const std::optional<std::string>& name) {
  if (units.find(u'\0') != std::u16string::npos || units.size() * 3 >= quillon::Utf8PathCapacity) return;
  std::basic_string<quillon::WideChar> path(units.begin(), units.end());
  char bytes[quillon::Utf8PathCapacity];
  const bool converted = quillon::WidePathToUtf8(path.c_str(), bytes);
  Require(converted == name.has_value());
  if (converted) Require(*name == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::u16string units = NameToUtf16(bytes);
  const std::optional<std::string> back = Utf16ToName(units);
  Require(back.has_value() && *back == bytes);
  SameAsLibrary(units, back);

  const std::string escaped = EscapeName(bytes);
  Require(UnescapeName(escaped) == std::string(bytes));
  Require(NeedsEscaping(bytes) == (Undoubled(escaped) != bytes));
  Require(!NeedsEscaping(escaped));
  Require(quillon::tool::UnmarkName(quillon::tool::MarkedName(bytes)) == std::string(bytes));

  if (!bytes.empty() && bytes.find('\0') == std::string_view::npos) {
    using quillon::tool::ListedNames;
    using quillon::tool::ParseChecksumLine;
    const std::string hash = "0123456789abcdef  ";
    // The line as hash writes it, marked and escaped when the name needs it.
    const auto line =
        ParseChecksumLine(quillon::tool::MarkedLine().Field("0123456789abcdef").Between("  ").Field(bytes).Text());
    Require(line.has_value() && line->Path == bytes && line->Hash == 0x0123456789abcdefu);
    const auto nulEnded = ParseChecksumLine(hash + std::string(bytes), ListedNames::AsTheyAre);
    Require(nulEnded.has_value() && nulEnded->Path == bytes);
  }

  // Valid UTF-8 survives the text conversion; anything else loses exactly
  // what the replacement character took.
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(bytes));
  if (!NeedsEscaping(bytes)) Require(text == bytes);
  Require(Utf16ToUtf8(Utf8ToUtf16(text)) == text);

  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const std::optional<std::string> name = Utf16ToName(wide);
  SameAsLibrary(wide, name);
  if (name) {
    const std::optional<std::string> again = Utf16ToName(NameToUtf16(*name));
    Require(again == name);
  }
  Require(Utf8ToUtf16(Utf16ToUtf8(wide)).size() == wide.size());
  return 0;
}
