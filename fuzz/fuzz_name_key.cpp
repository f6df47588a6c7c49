// The name key on arbitrary UTF-16 units and sizes. The input is a 32-bit
// size, little-endian, then the units of a path, which go to a heap buffer
// of exactly their length and a terminator. The key is checked against a
// plain restatement of its rule: one byte per unit of the name (its low
// byte, ASCII capitals folded), then the size's digits from the least
// significant, at most 255 bytes, reduced by the RS hash.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fingerprint/name_key.h"
#include "io/little_endian.h"
#include "io/utf8_path.h"

namespace {

using quillon::WideChar;

bool ExpectedKey(const WideChar* name, std::uint32_t fileSize, quillon::NameKey& key) {
  std::vector<std::uint8_t> bytes;
  for (const WideChar* unit = name; *unit != 0; ++unit) {
    auto byte = static_cast<std::uint8_t>(quillon::CodeUnit(*unit));
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte + ('a' - 'A'));
    bytes.push_back(byte);
  }
  std::uint32_t size = fileSize;
  do {
    bytes.push_back(static_cast<std::uint8_t>('0' + size % 10));
    size /= 10;
  } while (size != 0);
  if (bytes.size() > quillon::MaxNameKeyLength) return false;
  std::uint32_t hash = 0;
  std::uint32_t multiplier = 63689;
  for (std::uint8_t byte : bytes) {
    hash = hash * multiplier + byte;
    multiplier *= 378551;
  }
  key = {hash, static_cast<std::uint8_t>(bytes.size())};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t fileSize = quillon::DecodeFixed32(data);
  std::vector<WideChar> path;
  for (std::size_t i = 4; i + 1 < size; i += 2) path.push_back(static_cast<WideChar>(quillon::DecodeFixed16(data + i)));
  path.push_back(0);

  // The name as it is, no directory part taken off.
  quillon::NameKey key{0x12345678u, 0x9A};
  quillon::NameKey expected{};
  const bool built = quillon::BuildNameKey(path.data(), fileSize, key);
  if (built != ExpectedKey(path.data(), fileSize, expected)) std::abort();
  if (built && (key.NameHash != expected.NameHash || key.NameLength != expected.NameLength)) std::abort();
  if (!built && (key.NameHash != 0x12345678u || key.NameLength != 0x9A)) std::abort();

  // The whole path: the name after its last separator. A size of
  // 0xFFFFFFFF asks the file system about whatever the path names.
  const WideChar* name = quillon::FileNameOf(path.data());
  if (name < path.data() || name > path.data() + path.size() - 1) std::abort();
  quillon::NameKey fromPath{0x12345678u, 0x9A};
  const bool made = quillon::MakeNameKey(path.data(), fileSize, fromPath);
  if (fileSize != quillon::AskFileSystemSize) {
    quillon::NameKey fromName{};
    if (made != quillon::BuildNameKey(name, fileSize, fromName)) std::abort();
    if (made && (fromPath.NameHash != fromName.NameHash || fromPath.NameLength != fromName.NameLength)) std::abort();
  }

  // The same units as a path for the file functions.
  char utf8[quillon::Utf8PathCapacity];
  quillon::WidePathToUtf8(path.data(), utf8);
  return 0;
}
