// The library's UTF-16 code unit: wchar_t on Windows, char16_t elsewhere.
#ifndef QUILLON_IO_WIDE_CHAR_H_
#define QUILLON_IO_WIDE_CHAR_H_

#include <cstdint>

#include "quillon/quillon.h"

namespace quillon {

using WideChar = QuillonChar;
static_assert(sizeof(WideChar) == 2, "paths are UTF-16");

inline std::uint16_t CodeUnit(WideChar unit) { return static_cast<std::uint16_t>(unit); }

}  // namespace quillon

#endif  // QUILLON_IO_WIDE_CHAR_H_
