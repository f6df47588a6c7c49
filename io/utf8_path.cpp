/*
 * Gathers the bytes that Utf16ToNameBytes hands over into a fixed buffer, stopping the conversion
 * once it is full.
 */
#include "io/utf8_path.h"

#include <string_view>

#include "io/unicode.h"

namespace quillon {

bool WidePathToUtf8(const WideChar* path, char (&out)[Utf8PathCapacity]) {
  if (path == nullptr) return false;
  std::size_t used = 0;
  const bool converted = Utf16ToNameBytes(std::basic_string_view<WideChar>(path), [&](unsigned char byte) {
    if (used + 1 >= Utf8PathCapacity) return false;  // keep room for the NUL
    out[used++] = static_cast<char>(byte);
    return true;
  });
  // A failed conversion can leave `out` partly written and unterminated, so callers use it only on
  // success.
  if (!converted) return false;
  out[used] = '\0';
  return true;
}

}  // namespace quillon
