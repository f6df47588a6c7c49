// A C++ program that uses the installed library as any user would; written
// in C++17, so that it also builds in a parent project that asks for C++17.
//
//   consumer_cpp DATABASE KNOWN-FILE UNKNOWN-FILE
//
// does what consumer.c does and prints the same line.
#include <quillon/quillon.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct CloseDataBase {
  void operator()(QuillonDiskDataBase* dataBase) const { CloseDiskDataBase(dataBase); }
};
using DataBase = std::unique_ptr<QuillonDiskDataBase, CloseDataBase>;

// ASCII text, widened unit by unit; empty for anything else.
std::basic_string<QuillonChar> Widen(std::string_view text) {
  std::basic_string<QuillonChar> wide;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return {};
    wide.push_back(static_cast<QuillonChar>(c));
  }
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: consumer_cpp DATABASE KNOWN-FILE UNKNOWN-FILE (ASCII paths)\n");
    return 2;
  }
  const auto dataBasePath = Widen(argv[1]);
  const auto knownPath = Widen(argv[2]);
  const auto unknownPath = Widen(argv[3]);
  const DataBase dataBase(OpenDiskDataBase(dataBasePath.c_str()));
  if (!dataBase) {
    std::fprintf(stderr, "consumer_cpp: %s does not open\n", argv[1]);
    return 2;
  }
  std::uint32_t tag = 0;
  QuillonChar package[QUILLON_MAX_PACKAGE_NAME_COUNT];
  const bool found =
      FindDiskDataBaseRecord(dataBase.get(), knownPath.c_str(), &tag, package, QUILLON_MAX_PACKAGE_NAME_COUNT) == 1;
  const bool named = FileExistsInDataBase(dataBase.get(), knownPath.c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE) == 1;
  const bool missed = FindDiskDataBaseRecord(dataBase.get(), unknownPath.c_str(), nullptr, nullptr, 0) == 0;

  std::string narrow;
  for (std::size_t i = 0; found && package[i] != 0; ++i) {
    narrow.push_back(package[i] < 0x80 ? static_cast<char>(package[i]) : '?');
  }
  std::printf("quillon %s (C++): %s, tag %u, package %s; name key %s; unknown file %s\n", QUILLON_VERSION_STRING,
              found ? "found" : "not found", static_cast<unsigned>(tag), narrow.c_str(), named ? "found" : "not found",
              missed ? "not found" : "found");
  return found && named && missed ? 0 : 1;
}
