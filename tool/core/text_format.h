// Text for people and for line-based readers: hexadecimal numbers, CSV
// fields and names escaped so that they cannot break a line.
#ifndef QUILLON_TOOL_CORE_TEXT_FORMAT_H_
#define QUILLON_TOOL_CORE_TEXT_FORMAT_H_

#include <cstdint>
#include <string>

namespace quillon::tool {

// Lower-case hexadecimal, zero-padded to the value's width.
std::string Hex64(std::uint64_t value);
std::string Hex32(std::uint32_t value);

// A field quoted for CSV when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Text for a terminal or a line-based reader: control characters escaped,
// so that a name cannot break a line.
std::string EscapeForText(const std::string& text);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_TEXT_FORMAT_H_
