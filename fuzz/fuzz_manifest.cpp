// The tool's build manifest parser on arbitrary text. Besides not crashing,
// a parse that succeeds gives entries in line order, each with a non-empty
// path and no field that still holds a separator, and a tag is accepted
// exactly when it is a decimal number from 0 to 255.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "tool/core/manifest.h"

namespace {

bool ExpectedTag(std::string_view text, std::uint8_t& value) {
  if (text.empty()) return false;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return false;
  }
  value = static_cast<std::uint8_t>(number);
  return true;
}

bool HoldsSeparator(std::string_view field) {
  return field.find_first_of(std::string_view("\t\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::uint8_t expected = 0;
  const std::optional<std::uint8_t> tag = quillon::tool::ParseTag(text);
  if (tag.has_value() != ExpectedTag(text, expected) || (tag && *tag != expected)) std::abort();

  const quillon::tool::ManifestResult result = quillon::tool::ParseManifest(text);
  if (const auto* error = std::get_if<quillon::tool::ManifestError>(&result)) {
    if (error->Line == 0 || error->Message.empty()) std::abort();
    return 0;
  }
  std::size_t previous = 0;
  for (const quillon::tool::ManifestEntry& entry : std::get<std::vector<quillon::tool::ManifestEntry>>(result)) {
    if (entry.Line <= previous || entry.Path.empty() || HoldsSeparator(entry.Path)) std::abort();
    if (entry.Package && (entry.Package->empty() || HoldsSeparator(*entry.Package))) std::abort();
    previous = entry.Line;
  }
  return 0;
}
