/*
 * Makes and removes a uniquely named directory under the system's temporary path, copies text
 * between UTF-16 string types unit by unit, and moves whole files to and from byte vectors. Text
 * goes out through the byte writer in binary mode, so line endings stay as given.
 */
#include "tests/test_support.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace quillon::test {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("quillon-test-" + std::to_string(random()));
    // False means the name already exists, so another number is drawn and two tests never share a
    // directory.
    if (std::filesystem::create_directory(candidate)) {
      Location = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(Location, ignored);
}

WideString Wide(const std::filesystem::path& path) {
  const std::u16string units = path.u16string();
  return WideString(units.begin(), units.end());
}

WideString Wide(std::u16string_view text) { return WideString(text.begin(), text.end()); }

std::u16string U16(const WideString& text) { return std::u16string(text.begin(), text.end()); }

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OpenFileCount() {
#if defined(__linux__)
  std::error_code failure;
  int count = 0;
  // The iterator's own descriptor is listed too, so compare two counts.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", failure);
       !failure && it != std::filesystem::directory_iterator(); it.increment(failure)) {
    ++count;
  }
  return failure ? -1 : count;
#else
  return -1;
#endif
}

}  // namespace quillon::test
