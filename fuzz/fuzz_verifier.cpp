// The tool's database verifier on arbitrary bytes. Besides not crashing or
// reading outside the bytes (they are copied to a heap block of exactly
// their size), a file that the verifier finds no fault in must open in the
// library with the counts it stores, and its package names must read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "io/little_endian.h"
#include "quillon/quillon.h"
#include "tool/data_base_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::vector<quillon::tool::Finding> findings = quillon::tool::VerifyDataBase(bytes);
  for (const quillon::tool::Finding& finding : findings) {
    if (finding.Message.empty()) std::abort();
  }
  if (!findings.empty()) return 0;

  static const std::string path = quillon::fuzz::ScratchPath("verified.kfix");
  static const quillon::fuzz::WideString widePath = quillon::fuzz::ScratchWidePath("verified.kfix");
  quillon::fuzz::WriteWholeFile(path, data, size);
  QuillonDiskDataBase* dataBase = OpenDiskDataBase(widePath.c_str());
  if (dataBase == nullptr) std::abort();
  if (GetFilesCount(dataBase) != quillon::DecodeFixed32(data + 8) ||
      GetPackagesCount(dataBase) != quillon::DecodeFixed32(data + 12)) {
    std::abort();
  }
  const std::uint32_t packages = GetPackagesCount(dataBase);
  for (std::uint32_t i = 0; i < packages && i < 64; ++i) {
    QuillonChar name[300];
    if (GetPackageName(dataBase, i, name, 300) != 1) std::abort();
  }
  CloseDiskDataBase(dataBase);
  return 0;
}
