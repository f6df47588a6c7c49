// UTF-16 paths as the POSIX file functions take them: bytes, UTF-8 but for
// the bytes that the lone surrogates U+DC80..U+DCFF stand for (io/unicode.h).
#ifndef QUILLON_IO_UTF8_PATH_H_
#define QUILLON_IO_UTF8_PATH_H_

#include <cstddef>

#include "io/wide_char.h"

namespace quillon {

// Longest path, terminator included, that the platform accepts (PATH_MAX).
constexpr std::size_t Utf8PathCapacity = 4096;

// Converts the NUL-terminated UTF-16 `path` to the NUL-terminated bytes of
// the name in `out`: UTF-8, and a lone U+DC80..U+DCFF as the byte 0x80..0xFF
// it stands for. Fails on a NULL path, on any other lone surrogate and on a
// result that does not fit, since the platform would refuse it anyway.
bool WidePathToUtf8(const WideChar* path, char (&out)[Utf8PathCapacity]);

}  // namespace quillon

#endif  // QUILLON_IO_UTF8_PATH_H_
