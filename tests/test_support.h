// Fixtures shared by the tests: a temporary directory of their own, files
// made from bytes, and paths in the library's UTF-16 form.
#ifndef QUILLON_TESTS_TEST_SUPPORT_H_
#define QUILLON_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/wide_char.h"
#include "tests/support/bytes.h"
#include "tests/support/generated_bytes.h"

namespace quillon::test {

using WideString = std::basic_string<WideChar>;

// A directory made for one test and removed with everything in it after.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Location; }
  // The path of `name` inside the directory.
  std::filesystem::path operator/(std::string_view name) const { return Location / std::filesystem::u8path(name); }

 private:
  std::filesystem::path Location;
};

WideString Wide(const std::filesystem::path& path);
WideString Wide(std::u16string_view text);
inline WideString Wide(const char16_t* text) { return Wide(std::u16string_view(text)); }
std::u16string U16(const WideString& text);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
void WriteText(const std::filesystem::path& path, std::string_view text);
Bytes ReadBytes(const std::filesystem::path& path);

// Number of files this process has open, or -1 where that cannot be counted.
int OpenFileCount();

}  // namespace quillon::test

#endif  // QUILLON_TESTS_TEST_SUPPORT_H_
