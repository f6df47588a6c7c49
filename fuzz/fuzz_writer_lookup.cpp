// The writer against the lookups: the input describes a database (package
// names, name keys, file records, duplicates and collisions welcome), the
// writer makes it, the library opens it, and every answer is held to a
// plain model of what was written: each key and record written is found,
// with a tag and package name that were written with it, and nothing else is.
//
// Besides the entries the input spells out one by one, it may ask for up to
// 2,500 more of each table drawn from a seed of its own, so that the tables
// grow large enough for the name index and for content searches that read
// kept records before their last range; their keys and hashes are probed
// as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/disk_data_base.h"
#include "fingerprint/name_key.h"
#include "fuzz/fuzz_support.h"
#include "quillon/quillon.h"
#include "writer/data_base_writer.h"

namespace {

using quillon::fuzz::WideString;

// The most entries of each table that a seed adds.
constexpr std::uint32_t MaxDrawnEntries = 2500;

// An answer that differs from the model: says which, then stops the run.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_writer_lookup: %s\n", what);
  std::abort();
}

// The input read front to back; zeros once it runs out.
class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  std::uint8_t Byte() { return Used < Size ? Data[Used++] : 0; }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Used = 0;
};

// Names from a small alphabet, so that equal names and equal name keys of
// different names both occur; now and then a character past Latin-1, whose
// low byte alone enters the key.
template <typename Source>
std::u16string Name(Source next, std::size_t shortest, std::size_t longest) {
  const std::size_t length = shortest + next() % (longest - shortest + 1);
  std::u16string name;
  for (std::size_t i = 0; i < length; ++i) {
    const auto pick = static_cast<std::uint8_t>(next());
    name += pick >= 0xF0 ? static_cast<char16_t>(0x100 + pick) : static_cast<char16_t>(u'a' + pick % 5);
  }
  return name;
}

// Hashes from a small set as well, with the ends of the range among them.
quillon::ContentHash Hash(InputBytes& in) {
  constexpr quillon::ContentHash Some[] = {0, 1, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x0123456789ABCDEFull};
  const std::uint8_t pick = in.Byte();
  if (pick < 5 * 16) return Some[pick % 5];
  return quillon::ContentHash{in.Word()} << 32 | in.Word();
}

std::pair<std::uint32_t, std::uint8_t> KeyOf(const WideString& name, std::uint32_t size) {
  quillon::NameKey key{};
  if (!quillon::BuildNameKey(name.c_str(), size, key)) Fail("no name key for a name the writer took");
  return {key.NameHash, key.NameLength};
}

WideString Wide(const std::u16string& text) { return WideString(text.begin(), text.end()); }

// A name as a lookup gets it: bare, or behind a directory, which the lookup
// cuts off.
WideString ProbePath(const std::u16string& name, std::uint8_t pick) {
  static const char16_t* const Directories[] = {u"", u"", u"dir/", u"C:\\Windows\\"};
  return Wide(Directories[pick % 4] + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputBytes in(data, size);
  quillon::DataBaseWriter writer;
  std::vector<std::u16string> packages;
  const std::size_t packageCount = 1 + in.Byte() % 6;
  for (std::size_t i = 0; i < packageCount; ++i) {
    packages.push_back(Name([&] { return in.Byte(); }, 2, 12));
    writer.AddPackage(packages.back());
  }
  std::string error;
  if (!writer.CheckPackageNames(error)) return 0;
  const auto inputByte = [&] { return in.Byte(); };

  // The model: the keys written, and for each hash what was written with it.
  // A probe is a bare name, a size, and the path a lookup is given.
  struct Probe {
    std::u16string Name;
    std::uint32_t FileSize;
    WideString Path;
  };
  std::set<std::pair<std::uint32_t, std::uint8_t>> keys;
  std::vector<Probe> probes;
  std::map<quillon::ContentHash, std::set<std::pair<std::uint8_t, std::uint32_t>>> records;
  std::vector<quillon::ContentHash> hashes;
  std::uint32_t recordsWritten = 0;
  const auto addKey = [&](const std::u16string& name, std::uint32_t fileSize, std::uint8_t pick) {
    // 0xFFFFFFFF asks a lookup to take the size from the file system instead.
    if (fileSize == QUILLON_ASK_FILE_SYSTEM_SIZE) --fileSize;
    probes.push_back({name, fileSize, ProbePath(name, pick)});
    if (writer.AddNameKey(name, fileSize, error)) keys.insert(KeyOf(Wide(name), fileSize));
  };
  const auto addRecord = [&](quillon::ContentHash hash, std::uint32_t package, std::uint8_t tag) {
    writer.AddFileRecord(hash, package, tag);
    records[hash].insert({tag, package});
    hashes.push_back(hash);
    ++recordsWritten;
  };

  const std::size_t keyCount = 1 + in.Byte() % 40;
  for (std::size_t i = 0; i < keyCount; ++i) {
    // Now and then a name too long for a key, which the writer refuses.
    const std::uint8_t shape = in.Byte();
    const std::u16string name = shape == 0xFF ? Name(inputByte, 240, 260) : Name(inputByte, 1, 6);
    const std::uint32_t fileSize = in.Byte() % 4 == 0 ? in.Word() : in.Byte() % 8;
    addKey(name, fileSize, shape);
  }
  const std::size_t recordCount = 1 + in.Byte() % 40;
  for (std::size_t i = 0; i < recordCount; ++i) {
    const quillon::ContentHash hash = Hash(in);
    const std::uint32_t package = in.Byte() % static_cast<std::uint32_t>(packageCount);
    addRecord(hash, package, in.Byte());
  }
  // Some that were never written, and some names and sizes to probe too.
  for (int i = 0; i < 8; ++i) {
    hashes.push_back(Hash(in));
    const std::u16string name = Name(inputByte, 1, 6);
    const std::uint8_t sizeByte = in.Byte();
    probes.push_back({name, sizeByte % 8u, ProbePath(name, sizeByte >> 3)});
  }
  // Drawn entries: names of 1 to 12 characters with sizes below 1,000, and
  // hashes with a few high bits fixed, so that near misses are common.
  const std::uint32_t drawnKeys = in.Byte() % 4 != 1 ? 0 : in.Word() % MaxDrawnEntries;
  const std::uint32_t drawnRecords = in.Byte() % 4 != 1 ? 0 : in.Word() % MaxDrawnEntries;
  std::minstd_rand random(in.Word());
  const auto randomByte = [&] { return static_cast<std::uint8_t>(random()); };
  for (std::uint32_t i = 0; i < drawnKeys; ++i) {
    const std::u16string name = Name(randomByte, 1, 12);
    addKey(name, static_cast<std::uint32_t>(random() % 1000), randomByte());
    // A neighbour that was most likely never written.
    probes.push_back({name, static_cast<std::uint32_t>(1000 + random() % 1000), Wide(name)});
  }
  for (std::uint32_t i = 0; i < drawnRecords; ++i) {
    const quillon::ContentHash hash =
        (quillon::ContentHash{random()} << 40 ^ quillon::ContentHash{random()}) & ~0xF0ull;
    addRecord(hash, static_cast<std::uint32_t>(random() % packageCount), randomByte());
    hashes.push_back(hash | 0x10);
  }
  if (keys.empty()) return 0;

  std::vector<std::uint8_t> file;
  if (!writer.Serialize(file, error)) Fail("the writer refused a database the format holds");
  const std::string path = quillon::fuzz::ScratchPath("written.kfix");
  quillon::fuzz::WriteWholeFile(path, file.data(), file.size());
  const WideString widePath = quillon::fuzz::ScratchWidePath("written.kfix");
  QuillonDiskDataBase* dataBase = OpenDiskDataBase(widePath.c_str());
  if (dataBase == nullptr) Fail("the written database does not open");
  if (GetFilesCount(dataBase) != recordsWritten || GetPackagesCount(dataBase) != packageCount) {
    Fail("counts differ");
  }

  QuillonChar name[quillon::MaxPackageNameBytes + 1];
  for (std::uint32_t i = 0; i < packageCount; ++i) {
    if (GetPackageName(dataBase, i, name, quillon::MaxPackageNameBytes + 1) != 1) Fail("a package name is unreadable");
    if (std::u16string(name, name + std::char_traits<QuillonChar>::length(name)) != packages[i]) {
      Fail("a package name differs");
    }
  }
  for (const Probe& probe : probes) {
    quillon::NameKey key{};
    const bool written = quillon::BuildNameKey(Wide(probe.Name).c_str(), probe.FileSize, key) &&
                         keys.contains({key.NameHash, key.NameLength});
    if ((FileExistsInDataBase(dataBase, probe.Path.c_str(), probe.FileSize) == 1) != written) {
      Fail("a name lookup differs");
    }
  }
  // The content search by hash, on the library's object opened on the same file.
  quillon::DiskDataBase object;
  if (!object.Open(widePath.c_str())) Fail("the written database does not open a second time");
  for (const quillon::ContentHash hash : hashes) {
    std::uint32_t tag = 0xFFFFFFFFu;
    const bool found = object.FindFileRecord(hash, &tag, name, quillon::MaxPackageNameBytes + 1);
    const auto model = records.find(hash);
    if (found != (model != records.end())) Fail("a content lookup differs");
    if (!found) continue;
    // One of the records written with this hash, tag and package together.
    const std::u16string package(name, name + std::char_traits<QuillonChar>::length(name));
    bool matches = false;
    for (const auto& [writtenTag, writtenPackage] : model->second) {
      matches = matches || (writtenTag == tag && packages[writtenPackage] == package);
    }
    if (!matches) Fail("a record comes back with a tag or package not written with it");
  }
  CloseDiskDataBase(dataBase);
  return 0;
}
