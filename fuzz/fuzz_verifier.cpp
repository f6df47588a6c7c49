// The tool's database verifier on arbitrary bytes. Besides not crashing or
// reading outside the bytes (they are copied to a heap block of exactly
// their size), it must find the same faults in the start of the file that
// it asks to hold as in the whole file. The library must open a file exactly
// when the format's layout check passes it, and the verifier must explain
// every refusal; a file that it finds no fault in must open with the counts
// it stores, and its package names must read. The start is also verified
// as the tool reads a file, a few bytes at a time, with the same findings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "database/format.h"
#include "fuzz/fuzz_support.h"
#include "io/little_endian.h"
#include "quillon/quillon.h"
#include "tool/core/data_base_verifier.h"

namespace {

// The held start, handed out a piece at a time as a file's windows do: each
// fetch copies into one buffer of exactly its length, so that a span kept
// across fetches shows other bytes, or freed memory that is caught.
class PieceSource final : public quillon::tool::ByteSource {
 public:
  explicit PieceSource(std::span<const std::uint8_t> bytes) : Bytes(bytes) {}
  std::uint64_t HeldSize() const override { return Bytes.size(); }
  std::span<const std::uint8_t> Fetch(std::uint64_t offset, std::size_t length) const override {
    if (offset > Bytes.size() || length > Bytes.size() - offset) std::abort();
    const auto* from = Bytes.data() + offset;
    Piece.assign(from, from + length);
    Piece.shrink_to_fit();
    return Piece;
  }

 private:
  std::span<const std::uint8_t> Bytes;
  mutable std::vector<std::uint8_t> Piece;
};

bool SameFindings(const std::vector<quillon::tool::Finding>& a, const std::vector<quillon::tool::Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Offset != b[i].Offset || a[i].Message != b[i].Message) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::vector<quillon::tool::Finding> findings = quillon::tool::VerifyDataBase(bytes);
  for (const quillon::tool::Finding& finding : findings) {
    if (finding.Message.empty()) std::abort();
  }
  // The tool reads only the start that the checks ask for, growing it until
  // they ask for no more.
  std::size_t held = 0;
  for (;;) {
    const quillon::tool::DataBaseContents start(std::span(bytes).first(held), size);
    const std::size_t needed = static_cast<std::size_t>(std::min<std::uint64_t>(start.CheckedSize(), size));
    if (needed <= held) break;
    held = needed;
  }
  const std::vector<std::uint8_t> startBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(held));
  const std::vector<quillon::tool::Finding> fromStart =
      quillon::tool::VerifyDataBase(quillon::tool::DataBaseContents(startBytes, size));
  if (!SameFindings(fromStart, findings)) std::abort();
  // The same start read piece by piece, as verify and dump read a file.
  const PieceSource pieces(startBytes);
  if (!SameFindings(quillon::tool::VerifyDataBase(quillon::tool::DataBaseContents(pieces, size)), findings)) {
    std::abort();
  }

  // The library opens the file exactly when the layout check of the format
  // finds no fault, and every file it refuses has a finding of the layout
  // that says why.
  static const std::string path = quillon::fuzz::ScratchPath("verified.kfix");
  static const quillon::fuzz::WideString widePath = quillon::fuzz::ScratchWidePath("verified.kfix");
  quillon::fuzz::WriteWholeFile(path, data, size);
  QuillonDiskDataBase* dataBase = OpenDiskDataBase(widePath.c_str());
  const bool refused = size < quillon::HeaderSize ||
                       quillon::CheckLayout(quillon::DecodeHeader(data), size) != quillon::LayoutFault::None;
  if (refused != (dataBase == nullptr)) std::abort();
  if (refused && quillon::tool::VerifyLayout(quillon::tool::DataBaseContents(bytes)).empty()) std::abort();
  if (dataBase == nullptr) {
    if (findings.empty()) std::abort();
    return 0;
  }
  if (!findings.empty()) {
    CloseDiskDataBase(dataBase);
    return 0;
  }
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
