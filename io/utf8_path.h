// UTF-16 paths as the POSIX file functions take them: UTF-8 bytes.
#ifndef QUILLON_IO_UTF8_PATH_H_
#define QUILLON_IO_UTF8_PATH_H_

#include <cstddef>

#include "io/wide_char.h"

namespace quillon {

// Longest path, terminator included, that the platform accepts (PATH_MAX).
constexpr std::size_t Utf8PathCapacity = 4096;

// Converts the NUL-terminated UTF-16 `path` to NUL-terminated UTF-8 in
// `out`. Fails on a NULL path, on invalid UTF-16 (a lone surrogate) and on a
// result that does not fit, since the platform would refuse it anyway.
bool WidePathToUtf8(const WideChar* path, char (&out)[Utf8PathCapacity]);

}  // namespace quillon

#endif  // QUILLON_IO_UTF8_PATH_H_
