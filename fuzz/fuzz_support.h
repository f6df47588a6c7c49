// What the fuzz targets share: a scratch directory of their own, made once
// per process and removed at exit, and files written into it from bytes.
#ifndef QUILLON_FUZZ_FUZZ_SUPPORT_H_
#define QUILLON_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/wide_char.h"

namespace quillon::fuzz {

using WideString = std::basic_string<WideChar>;

// The scratch directory, made on first use.
const std::string& ScratchDirectory();

// The path of `name` inside the scratch directory, as UTF-8 and as UTF-16.
std::string ScratchPath(std::string_view name);
WideString ScratchWidePath(std::string_view name);

// Replaces the file at `path` with `size` bytes from `data`; aborts when the
// file cannot be written, since every later result would be meaningless.
void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace quillon::fuzz

#endif  // QUILLON_FUZZ_FUZZ_SUPPORT_H_
