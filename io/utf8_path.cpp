#include "io/utf8_path.h"

#include <cstdint>

namespace quillon {

bool WidePathToUtf8(const WideChar* path, char (&out)[Utf8PathCapacity]) {
  if (path == nullptr) return false;
  std::size_t used = 0;
  auto put = [&](std::uint32_t byte) {
    if (used + 1 >= Utf8PathCapacity) return false;  // keep room for the NUL
    out[used++] = static_cast<char>(byte);
    return true;
  };
  for (std::size_t i = 0; path[i] != 0; ++i) {
    std::uint32_t codePoint = CodeUnit(path[i]);
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      const std::uint32_t low = CodeUnit(path[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      return false;
    }
    bool ok;
    if (codePoint < 0x80) {
      ok = put(codePoint);
    } else if (codePoint < 0x800) {
      ok = put(0xC0 | (codePoint >> 6)) && put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      ok = put(0xE0 | (codePoint >> 12)) && put(0x80 | ((codePoint >> 6) & 0x3F)) &&
           put(0x80 | (codePoint & 0x3F));
    } else {
      ok = put(0xF0 | (codePoint >> 18)) && put(0x80 | ((codePoint >> 12) & 0x3F)) &&
           put(0x80 | ((codePoint >> 6) & 0x3F)) && put(0x80 | (codePoint & 0x3F));
    }
    if (!ok) return false;
  }
  out[used] = '\0';
  return true;
}

}  // namespace quillon
