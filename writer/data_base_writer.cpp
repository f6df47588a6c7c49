/*
 * Builds a database file from name keys, package names and file records. DataBaseWriter gathers
 * entries in memory, spills sorted runs to a scratch file when a table reaches its limit, and
 * merges the runs with what is still in memory when the file is written. DataBaseStream lays out
 * the bytes in a fixed order: header, name keys, file records, package entries, names; it must be
 * given entries already sorted, between Begin and End. Its output is a callback, which
 * AtomicFileOutput ties to a temporary file that takes the target's place at Commit.
 */
#include "writer/data_base_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "database/format.h"
#include "database/name_transform.h"
#include "io/file_reader.h"
#include "writer/durable_file.h"

namespace quillon {

StoredNameKey StoredKeyOf(const NameKey& key) {
  StoredNameKey stored;
  EncodeNameKey(stored.data(), key);
  return stored;
}

namespace {

// What follows the target's name in the name of its temporary file.
constexpr std::string_view TemporaryMark = ".tmp-";

// Pieces of this size go to the output at a time.
constexpr std::size_t OutputPieceSize = std::size_t{1} << 20;

// The 8-bit form holds one byte a character. An empty name, or one that starts with U+00FF, is
// turned away even though its units would fit, and so takes the wide form with its leading marker.
bool FitsEightBitForm(std::u16string_view name) {
  if (name.empty() || name.front() == u'\u00FF') return false;
  return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x100; });
}

}  // namespace

// Encodes into a local buffer, so `stored` changes only on success. The wide form is the marker
// and then each unit, low byte first: 127 units take 1 + 254 = 255 bytes, and 128 would take 257.
bool EncodePackageName(std::u16string_view name, bool wide, std::vector<std::uint8_t>& stored, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!wide && FitsEightBitForm(name)) {
    for (char16_t unit : name) bytes.push_back(static_cast<std::uint8_t>(unit));
  } else {
    bytes.push_back(WideNameMarker);
    for (char16_t unit : name) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  if (bytes.size() > MaxStoredNameBytes) {
    error = "package name needs " + std::to_string(bytes.size()) + " stored bytes; at most " +
            std::to_string(MaxStoredNameBytes) + " fit (" + std::to_string(MaxStoredNameBytes) +
            " characters of ISO 8859-1, or 127 UTF-16 units)";
    return false;
  }
  // The size check above has to come first, since the length is passed on as a single byte.
  TransformStoredName(bytes.data(), static_cast<std::uint8_t>(bytes.size()), NameTransformDirection::Scramble);
  stored = std::move(bytes);
  return true;
}

namespace {

// The stored forms of the package names of a database, in order: each in
// the 8-bit form where it fits, and short ones widened until the name area
// holds the 4 bytes that the format needs. False (with `error` set) when a
// name needs more than 255 stored bytes or the names cannot fill the area.
bool EncodePackageNames(const std::vector<std::u16string>& packages, std::vector<std::vector<std::uint8_t>>& stored,
                        std::string& error) {
  std::vector<std::vector<std::uint8_t>> names(packages.size());
  std::uint64_t nameAreaSize = 0;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (!EncodePackageName(packages[i], false, names[i], error)) {
      error = "package " + std::to_string(i) + ": " + error;
      return false;
    }
    nameAreaSize += names[i].size();
  }
  // The last package entry is read together with the 4 bytes after it, so
  // the name area needs at least 4 bytes: short names move to the wide form,
  // which takes two bytes a character, until it has them.
  for (std::size_t i = 0; i < packages.size() && nameAreaSize < MinNameAreaSize; ++i) {
    if (names[i][0] == WideNameMarker) continue;
    // The old size comes off before the name is encoded again, so the sum counts each name once.
    nameAreaSize -= names[i].size();
    if (!EncodePackageName(packages[i], true, names[i], error)) return false;
    nameAreaSize += names[i].size();
  }
  if (nameAreaSize < MinNameAreaSize) {
    // Every name is in the wide form by now, so only empty names and a lone
    // one-character name get here.
    error = "package names take " + std::to_string(nameAreaSize) + " stored bytes; the format needs at least " +
            std::to_string(MinNameAreaSize) +
            ": give the packages longer names (2 characters or more for a lone package)";
    return false;
  }
  stored = std::move(names);
  return true;
}

}  // namespace

bool DataBaseStream::Begin(std::uint64_t nameKeys, std::uint64_t records, const std::vector<std::u16string>& packages,
                           DataBaseOutput output, std::string& error) {
  if (nameKeys == 0 || records == 0 || packages.empty()) {
    error = "a database needs at least one name key, one file record and one package";
    return false;
  }
  if (packages.size() > MaxPackagesCount) {
    error = std::to_string(packages.size()) + " packages: a database holds at most " +
            std::to_string(MaxPackagesCount) + ", since a record's package index is 16 bits";
    return false;
  }
  std::vector<std::vector<std::uint8_t>> names;
  if (!EncodePackageNames(packages, names, error)) return false;
  std::uint64_t nameAreaSize = 0;
  for (const auto& name : names) nameAreaSize += name.size();
  // Checked before the counts are narrowed to the header's 32-bit fields, where a larger count
  // would lose its high bits and pass the offset check below.
  if (nameKeys > UINT32_MAX || records > UINT32_MAX) {
    error = "the database would be too large: every table and name must start below 2 GiB";
    return false;
  }
  const Header header{DataBaseMagic, static_cast<std::uint32_t>(nameKeys), static_cast<std::uint32_t>(records),
                      static_cast<std::uint32_t>(packages.size())};
  const AreaOffsets offsets = AreaOffsetsOf(header);
  // Only where the last name starts is held to the limit; its bytes may run past it. Names and
  // tables lie one behind the other, so the last start is the greatest.
  const std::uint64_t lastNameStart = offsets.PackageNamesOffset + nameAreaSize - names.back().size();
  if (lastNameStart >= FileReader::PositionLimit) {
    error = "the database would be too large: every table and name must start below 2 GiB (it needs " +
            std::to_string(lastNameStart + names.back().size()) + " bytes)";
    return false;
  }
  // The stream's state changes only from here on, after the last refusal, so a Begin refused above
  // puts nothing out.
  Output = std::move(output);
  Rewrite = nullptr;
  NameKeysAnnounced = nameKeys;
  RecordsAnnounced = records;
  Names = std::move(names);
  PackageNamesOffset = offsets.PackageNamesOffset;
  NameKeysLeft = nameKeys;
  RecordsLeft = records;
  LastKey.reset();
  LastHash.reset();
  Pending.clear();
  Pending.reserve(OutputPieceSize);
  std::uint8_t bytes[HeaderSize];
  EncodeHeader(bytes, header);
  return Put(bytes, sizeof bytes, error);
}

// The counts given here are upper bounds. Begin writes a header with them, and End replaces it
// with the real ones through `rewrite`. Room is checked for the upper bounds, so a file that turns
// out smaller fits too.
bool DataBaseStream::BeginUncounted(std::uint64_t nameKeys, std::uint64_t records,
                                    const std::vector<std::u16string>& packages, DataBaseOutput output,
                                    DataBaseRewrite rewrite, std::string& error) {
  if (!Begin(nameKeys, records, packages, std::move(output), error)) return false;
  // Set after Begin, which clears it.
  Rewrite = std::move(rewrite);
  return true;
}

bool DataBaseStream::AddNameKey(const StoredNameKey& key, std::string& error) {
  // Only a key smaller than the last one is refused; an equal one passes, so dropping repeats is
  // the caller's business.
  if (NameKeysLeft == 0 || (LastKey && *LastKey > key)) {
    error = NameKeysLeft == 0 ? "more name keys than announced" : "name keys out of order";
    return false;
  }
  --NameKeysLeft;
  LastKey = key;
  return Put(key.data(), key.size(), error);
}

bool DataBaseStream::AddFileRecord(const FileRecord& record, std::string& error) {
  // With uncounted tables the first record closes the key table. If 10 keys were announced and 7
  // came, the announced count becomes 7 and none are left, so End counts 7 and a later key is
  // refused.
  if (Rewrite) {
    NameKeysAnnounced -= NameKeysLeft;
    NameKeysLeft = 0;
  }
  if (NameKeysLeft != 0 || RecordsLeft == 0) {
    error = NameKeysLeft != 0 ? "a file record before the last name key" : "more file records than announced";
    return false;
  }
  if (record.PackageIndex >= Names.size()) {
    error = "package index " + std::to_string(record.PackageIndex) + " names no package";
    return false;
  }
  // The order is that of the stored bytes, not of the hash as a number, so the record is encoded
  // before it is compared. Hash 0x0100 is stored as 00 01 and comes before hash 0x0001, stored as
  // 01 00.
  std::array<std::uint8_t, FileRecordSize> bytes;
  EncodeFileRecord(bytes.data(), record);
  std::array<std::uint8_t, FileRecordKeySize> hash;
  std::memcpy(hash.data(), bytes.data(), hash.size());
  if (LastHash && *LastHash > hash) {
    error = "file records out of order";
    return false;
  }
  --RecordsLeft;
  LastHash = hash;
  return Put(bytes.data(), bytes.size(), error);
}

bool DataBaseStream::End(std::string& error) {
  std::uint8_t header[HeaderSize];
  if (Rewrite) {
    const Header counted{DataBaseMagic, static_cast<std::uint32_t>(NameKeysAnnounced - NameKeysLeft),
                         static_cast<std::uint32_t>(RecordsAnnounced - RecordsLeft),
                         static_cast<std::uint32_t>(Names.size())};
    if (counted.NameKeysCount == 0 || counted.FilesCount == 0) {
      error = "a database needs at least one name key, one file record and one package";
      return false;
    }
    EncodeHeader(header, counted);
    // The names start earlier when fewer entries came than announced, so the offset from Begin no
    // longer holds.
    PackageNamesOffset = AreaOffsetsOf(counted).PackageNamesOffset;
  } else if (NameKeysLeft != 0 || RecordsLeft != 0) {
    error = "fewer entries than announced";
    return false;
  }
  // Each package entry is the file offset of its name. With the names at 1000 and stored sizes 5
  // and 3, the entries are 1000 and 1005.
  auto nameOffset = static_cast<std::uint32_t>(PackageNamesOffset);
  for (const auto& name : Names) {
    std::uint8_t entry[PackageEntrySize];
    EncodeFixed32(entry, nameOffset);
    if (!Put(entry, sizeof entry, error)) return false;
    nameOffset += static_cast<std::uint32_t>(name.size());
  }
  for (const auto& name : Names) {
    if (!Put(name.data(), name.size(), error)) return false;
  }
  // The counted header goes in last, once all the bytes before it have been handed to the output;
  // a failed flush leaves the provisional one.
  return Flush(error) && (!Rewrite || Rewrite(0, header, error));
}

bool DataBaseStream::Put(const std::uint8_t* bytes, std::size_t count, std::string& error) {
  // Bytes gather until a piece is full. The check follows the insert, so a piece can exceed
  // OutputPieceSize by part of what was added last.
  Pending.insert(Pending.end(), bytes, bytes + count);
  return Pending.size() < OutputPieceSize || Flush(error);
}

bool DataBaseStream::Flush(std::string& error) {
  if (Pending.empty()) return true;
  const bool written = Output(Pending, error);
  // Emptied even when the output fails, so a failed stream does not go on growing.
  Pending.clear();
  return written;
}

bool AtomicFileOutput::Open(const std::filesystem::path& target, std::string& error) {
  // A name of its own for every writer, so that two builds of one target
  // never write into each other's temporary file.
  Target = target;
  Temporary = target;
  // The temporary file lies beside the target, under a name such as db.tmp-4711-90210. The process
  // number in it lets RemoveLeftoverTemporaryFiles leave the files of running writers alone.
  Temporary +=
      std::string(TemporaryMark) + std::to_string(CurrentProcessId()) + "-" + std::to_string(std::random_device{}());
  return File.Create(Temporary, error);
}

// The callback keeps a pointer to this object, so the object must stay in place and outlive the
// stream that writes through it. The same goes for Rewrite.
DataBaseOutput AtomicFileOutput::Output() {
  return [this](std::span<const std::uint8_t> bytes, std::string& error) {
    return File.Write(bytes.data(), bytes.size(), error);
  };
}

DataBaseRewrite AtomicFileOutput::Rewrite() {
  return [this](std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& error) {
    return File.WriteAt(offset, bytes.data(), bytes.size(), error);
  };
}

bool AtomicFileOutput::Commit(std::string& error) {
  // The file is finished before it replaces the target, so a failure here leaves the target
  // untouched.
  if (!File.Finish(error)) return false;
  if (!ReplaceFileDurably(Temporary, Target, error)) {
    // The removal's own error is dropped, so that the reason reported is that of the failed
    // replacement.
    std::error_code ignored;
    std::filesystem::remove(Temporary, ignored);
    error = "cannot put the new database in place: " + error;
    return false;
  }
  return true;
}

bool DataBaseWriter::NameKeyOf(std::u16string_view name, std::uint32_t fileSize, NameKey& key, std::string& error) {
  const std::basic_string<WideChar> wideName(name.begin(), name.end());
  if (!BuildNameKey(wideName.c_str(), fileSize, key)) {
    error = "file name too long for a name key: the name and the size's digits must fit in " +
            std::to_string(MaxNameKeyLength) + " bytes";
    return false;
  }
  return true;
}

bool DataBaseWriter::AddNameKey(std::u16string_view name, std::uint32_t fileSize, std::string& error) {
  NameKey key;
  if (!NameKeyOf(name, fileSize, key, error)) return false;
  AddNameKey(key);
  return true;
}

void DataBaseWriter::AddNameKey(const NameKey& key) {
  NameKeys.push_back(StoredKeyOf(key));
  Sorted = false;
  SpillWhenFull();
}

// A package's index is its place in the order of adding. Equal names are not joined; each call
// makes a new package.
std::uint32_t DataBaseWriter::AddPackage(std::u16string name) {
  Packages.push_back(std::move(name));
  return static_cast<std::uint32_t>(Packages.size() - 1);
}

void DataBaseWriter::AddFileRecord(ContentHash hash, std::uint32_t packageIndex, std::uint8_t tag) {
  // Nothing can be returned here, so the first index that does not fit is remembered and
  // CheckRecords refuses the file later. The narrowed value stored below, 0 for index 65536, is
  // therefore never written to a database.
  if (packageIndex > MaxPackageIndex && !WidePackageIndex) WidePackageIndex = packageIndex;
  Record record;
  EncodeFixed64(record.data(), hash);
  const std::uint32_t sequence = NextSequence++;
  // The sequence number is stored high byte first, so that comparing bytes compares numbers: 258
  // becomes 00 00 01 02. It lets the sort keep equal hashes in the order they were added.
  for (std::size_t i = 0; i < 4; ++i)
    record[RecordSequenceOffset + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  EncodeFixed16(record.data() + RecordPackageOffset, static_cast<std::uint16_t>(packageIndex));
  record[RecordTagOffset] = tag;
  Records.push_back(record);
  Sorted = false;
  SpillWhenFull();
}

void DataBaseWriter::Reserve(std::size_t entries) {
  // Never asks for more than a table holds before it spills. With a limit of 1000 and 300 held, a
  // request for 5000 gives room for 1000; a table already at the limit gets no more. The inner min
  // keeps the subtraction from wrapping.
  const auto room = [&](std::size_t held) {
    return held + std::min(entries, EntriesInMemory - std::min(held, EntriesInMemory));
  };
  NameKeys.reserve(room(NameKeys.size()));
  Records.reserve(room(Records.size()));
}

std::size_t DataBaseWriter::NameKeyCount() const {
  if (Spilled.empty()) return NameKeys.size();
  // Once KeepFirstOfEachHash has run over spilled tables, the count is what its merge kept,
  // because the repeats are still in the runs. These counts are announced to DataBaseStream, so
  // they must match what Emit hands it.
  return static_cast<std::size_t>(FirstOfEach ? KeptKeys : SpilledKeys + NameKeys.size());
}

std::size_t DataBaseWriter::FileRecordCount() const {
  if (Spilled.empty()) return Records.size();
  return static_cast<std::size_t>(FirstOfEach ? KeptRecords : SpilledRecords + Records.size());
}

void DataBaseWriter::SpillWhenFull() {
  // Either table reaching the limit spills both, so each run covers one stretch of adding.
  // MergeRuns relies on that to order equal hashes.
  if (NameKeys.size() >= EntriesInMemory || Records.size() >= EntriesInMemory) SpillRun();
}

void DataBaseWriter::SpillRun() {
  // The vectors are appended to the scratch file as raw memory, so entries must have no padding.
  static_assert(sizeof(StoredNameKey) == NameKeySize && sizeof(Record) == 15, "tables are written as they are held");
  // After a failure the entries go nowhere, the memory stays bounded, and
  // the file is refused with the reason.
  if (ScratchFailure.empty() && !Scratch) {
    auto file = std::make_unique<ScratchFile>();
    if (file->Create(ScratchFailure)) Scratch = std::move(file);
  }
  if (ScratchFailure.empty()) {
    SortTables(NameKeys, Records, SortThreads);
    // The places are worked out before anything is appended: the keys start at the file's present
    // end and the records right behind them.
    const SpilledRun run{Scratch->Size(), NameKeys.size(), Scratch->Size() + NameKeys.size() * sizeof(StoredNameKey),
                         Records.size()};
    if (Scratch->Append(NameKeys.data(), NameKeys.size() * sizeof(StoredNameKey), ScratchFailure) &&
        Scratch->Append(Records.data(), Records.size() * sizeof(Record), ScratchFailure)) {
      // A run is listed only when both its tables were appended whole, so the merge never reads
      // half a run.
      Spilled.push_back(run);
      SpilledKeys += run.KeyCount;
      SpilledRecords += run.RecordCount;
    }
  }
  // The memory is kept for the next run.
  NameKeys.clear();
  Records.clear();
  Sorted = false;
}

bool DataBaseWriter::CheckPackageNames(std::string& error) const {
  std::vector<std::vector<std::uint8_t>> stored;
  return EncodePackageNames(Packages, stored, error);
}

namespace {

// The first `count` bytes (at most 8) read as a big-endian number: numbers
// that compare as the bytes do, byte-wise, as the tables are ordered, at
// the cost of a load rather than a call of memcmp for each comparison.
template <std::size_t Count>
std::uint64_t ByteOrderOf(const std::uint8_t* bytes) {
  static_assert(Count <= 8);
  std::uint64_t value = 0;
  // The bytes 01 02 give 0x0102 = 258. Results compare as the bytes do only between calls with the
  // same Count.
  for (std::size_t i = 0; i < Count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Tables shorter than this are sorted on the calling thread alone.
constexpr std::size_t ParallelSortMinimum = std::size_t{1} << 16;

// Sorts `table` by `less`, which orders entries by their first byte before
// anything else. On several threads the table is first put in the order of
// its entries' first bytes in place (each entry moved straight to its
// part), then each of the 256 parts is sorted on whichever thread is free:
// the same order as one sort of the whole, with no second copy of the table.
template <typename Entry, typename Less>
void SortByFirstByte(std::vector<Entry>& table, unsigned threads, Less less) {
  if (threads <= 1 || table.size() < ParallelSortMinimum) {
    std::sort(table.begin(), table.end(), less);
    return;
  }
  constexpr std::size_t Parts = 256;
  std::array<std::size_t, Parts + 1> start{};
  // Counts go one slot up, so the running sum leaves start[p] at the first index of part p and
  // start[p + 1] at its end. First bytes 2, 0, 2 give start[0] = 0, start[1] = 1, start[2] = 1 and
  // start[3] = 3.
  for (const Entry& entry : table) ++start[entry[0] + 1];
  for (std::size_t part = 0; part < Parts; ++part) start[part + 1] += start[part];
  std::array<std::size_t, Parts> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (std::size_t part = 0; part < Parts; ++part) {
    // next[p] is the first slot of part p not yet settled, and the slot is looked at again after
    // each swap. For first bytes 2, 0, 2 the leading 2 swaps with the 0 in slot 1, where part 2
    // begins, and every entry is in its part. A swap settles at least one entry, so the pass is
    // linear.
    while (next[part] < start[part + 1]) {
      Entry& here = table[next[part]];
      const std::size_t belongs = here[0];
      if (belongs == part) {
        ++next[part];
      } else {
        // The counts guarantee that part `belongs` still has an unsettled slot, since this entry
        // was counted for it and lies outside it.
        std::swap(here, table[next[belongs]++]);
      }
    }
  }
  // The counter gives each part to exactly one thread, and the parts do not overlap, so the sorts
  // need no lock. A thread stops at its first number past the last part.
  std::atomic<std::size_t> taken{0};
  auto sortParts = [&] {
    for (std::size_t part; (part = taken.fetch_add(1)) < Parts;) {
      std::sort(table.begin() + static_cast<std::ptrdiff_t>(start[part]),
                table.begin() + static_cast<std::ptrdiff_t>(start[part + 1]), less);
    }
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread sorts too.
  for (unsigned i = 1; i < std::min<unsigned>(threads, Parts); ++i) helpers.emplace_back(sortParts);
  sortParts();
  // The helpers use this function's locals by reference, so they must end before it returns.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

// The sort is not stable and need not be: equal keys are the same bytes, and equal hashes are told
// apart by sequence number. Both orders look at the first byte first, as SortByFirstByte requires.
void DataBaseWriter::SortTables(std::vector<StoredNameKey>& keys, std::vector<Record>& records, unsigned threads) {
  SortByFirstByte(keys, threads, [](const StoredNameKey& a, const StoredNameKey& b) {
    return ByteOrderOf<NameKeySize>(a.data()) < ByteOrderOf<NameKeySize>(b.data());
  });
  // Hash, then the order of adding: equal hashes keep the order they came in.
  static_assert(RecordOrderSize == RecordSequenceOffset + 4);
  SortByFirstByte(records, threads, [](const Record& a, const Record& b) {
    const std::uint64_t left = ByteOrderOf<RecordSequenceOffset>(a.data());
    const std::uint64_t right = ByteOrderOf<RecordSequenceOffset>(b.data());
    if (left != right) return left < right;
    return ByteOrderOf<4>(a.data() + RecordSequenceOffset) < ByteOrderOf<4>(b.data() + RecordSequenceOffset);
  });
}

// The sequence number is left out; it serves only the sorting and the reports of dropped records.
FileRecord DataBaseWriter::FileRecordOf(const Record& record) {
  return {DecodeFixed64(record.data()), DecodeFixed16(record.data() + RecordPackageOffset), record[RecordTagOffset]};
}

namespace {

// The entries of one sorted run, in order: from memory, or read from the
// scratch file a piece at a time.
template <typename Entry>
class RunReader {
 public:
  // A run in memory has Left at 0, so Fill never touches its null File.
  RunReader(const Entry* entries, std::size_t count) : Next(entries), End(entries + count) {}
  RunReader(const ScratchFile& file, std::uint64_t at, std::uint64_t count) : File(&file), At(at), Left(count) {}

  // The entry to take next; none at the run's end.
  const Entry* Head() const { return Next != End ? Next : nullptr; }
  // Moves past the head; false, with the reason, when the file cannot be read.
  bool Advance(std::string& error) {
    ++Next;
    return Fill(error);
  }
  bool Fill(std::string& error) {
    // Reads only when the current piece is used up and the file part has entries left; otherwise
    // there is nothing to do.
    if (Next != End || Left == 0) return true;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(Left, PieceEntries));
    Buffer.resize(count);
    if (!File->ReadAt(At, Buffer.data(), count * sizeof(Entry), error)) return false;
    At += count * sizeof(Entry);
    Left -= count;
    Next = Buffer.data();
    End = Next + count;
    return true;
  }

 private:
  static constexpr std::size_t PieceEntries = (std::size_t{1} << 20) / sizeof(Entry);
  const Entry* Next = nullptr;
  const Entry* End = nullptr;
  const ScratchFile* File = nullptr;
  std::uint64_t At = 0;
  std::uint64_t Left = 0;
  std::vector<Entry> Buffer;
};

// Hands every entry of `runs` to `take` in the order of `less`, the least
// head first (the earlier run's of equal ones).
template <typename Entry, typename Less, typename Take>
bool MergeSorted(std::vector<RunReader<Entry>>& runs, Less less, Take take, std::string& error) {
  // A run in the file has no head until its first piece is loaded, and without this it would look
  // finished.
  for (RunReader<Entry>& run : runs) {
    if (!run.Fill(error)) return false;
  }
  for (;;) {
    RunReader<Entry>* least = nullptr;
    for (RunReader<Entry>& run : runs) {
      // Strictly less, so among equal heads the earlier run keeps its turn.
      if (run.Head() != nullptr && (least == nullptr || less(*run.Head(), *least->Head()))) least = &run;
    }
    if (least == nullptr) return true;
    // The entry is taken before the run advances, since advancing may overwrite it.
    if (!take(*least->Head(), error) || !least->Advance(error)) return false;
  }
}

std::uint32_t SequenceOf(const std::array<std::uint8_t, 15>& record, std::size_t offset) {
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < 4; ++i) sequence = (sequence << 8) | record[offset + i];
  return sequence;
}

bool KeyBefore(const StoredNameKey& a, const StoredNameKey& b) {
  return ByteOrderOf<NameKeySize>(a.data()) < ByteOrderOf<NameKeySize>(b.data());
}

}  // namespace

// Merges the spilled runs with `keys` and `records`, which must be sorted already and come in as
// the last run, being added last. With `firstOfEach`, repeats of a key or a hash are passed over,
// and dropped records are reported if `onDropped` is set. It changes nothing in the writer, so it
// can run once to count and again to write.
bool DataBaseWriter::MergeRuns(const std::vector<StoredNameKey>& keys, const std::vector<Record>& records,
                               bool firstOfEach, const std::function<bool(const StoredNameKey&, std::string&)>& onKey,
                               const std::function<bool(const Record&, std::string&)>& onRecord,
                               const std::function<void(const DroppedRecord&)>& onDropped, std::string& error) const {
  if (!ScratchFailure.empty()) {
    error = ScratchFailure;
    return false;
  }
  std::vector<RunReader<StoredNameKey>> keyRuns;
  std::vector<RunReader<Record>> recordRuns;
  for (const SpilledRun& run : Spilled) {
    keyRuns.emplace_back(*Scratch, run.KeysAt, run.KeyCount);
    recordRuns.emplace_back(*Scratch, run.RecordsAt, run.RecordCount);
  }
  keyRuns.emplace_back(keys.data(), keys.size());
  recordRuns.emplace_back(records.data(), records.size());

  std::optional<StoredNameKey> last;
  const bool keysMerged = MergeSorted(
      keyRuns, KeyBefore,
      [&](const StoredNameKey& key, std::string& failure) {
        // Sorted input puts equal keys next to each other, so comparing with the last one is
        // enough. The empty optional equals no key, so the first always passes.
        if (firstOfEach && last == key) return true;
        last = key;
        return onKey(key, failure);
      },
      error);
  if (!keysMerged) return false;
  // A record's order of adding is its run's too: the runs were written in
  // that order, so the order of adding decides between equal hashes.
  std::optional<Record> keeper;
  return MergeSorted(
      recordRuns,
      [](const Record& a, const Record& b) {
        const std::uint64_t left = ByteOrderOf<RecordSequenceOffset>(a.data());
        const std::uint64_t right = ByteOrderOf<RecordSequenceOffset>(b.data());
        if (left != right) return left < right;
        return ByteOrderOf<4>(a.data() + RecordSequenceOffset) < ByteOrderOf<4>(b.data() + RecordSequenceOffset);
      },
      [&](const Record& record, std::string& failure) {
        // Repeats are compared with the record kept, not with the one before. For one hash added
        // as 3, 7 and 9, record 3 stays, and 7 and 9 are each reported against 3.
        if (firstOfEach && keeper && std::memcmp(keeper->data(), record.data(), FileRecordKeySize) == 0) {
          if (onDropped) {
            onDropped({SequenceOf(record, RecordSequenceOffset), DecodeFixed16(record.data() + RecordPackageOffset),
                       SequenceOf(*keeper, RecordSequenceOffset), DecodeFixed16(keeper->data() + RecordPackageOffset)});
          }
          return true;
        }
        keeper = record;
        return onRecord(record, failure);
      },
      error);
}

// Keeps the first-added record of each content hash and one of each name key, and returns how many
// records were dropped. Without spilled runs the tables are reduced in place; with them only the
// counts are made here and the repeats fall away in Emit.
std::size_t DataBaseWriter::KeepFirstOfEachHash(const std::function<void(const DroppedRecord&)>& onDropped) {
  SortTables(NameKeys, Records, SortThreads);
  if (!Spilled.empty()) {
    // Runs are left as they are: the merge that writes the file keeps the
    // first of each, and this one counts what it keeps.
    Sorted = true;
    FirstOfEach = true;
    KeptKeys = KeptRecords = 0;
    std::size_t dropped = 0;
    std::string error;
    const bool merged = MergeRuns(
        NameKeys, Records, true,
        [&](const StoredNameKey&, std::string&) {
          ++KeptKeys;
          return true;
        },
        [&](const Record&, std::string&) {
          ++KeptRecords;
          return true;
        },
        [&](const DroppedRecord& record) {
          ++dropped;
          if (onDropped) onDropped(record);
        },
        error);
    // There is no error to return here, so the reason is kept as the scratch failure, which makes
    // Emit refuse the file.
    if (!merged && ScratchFailure.empty()) ScratchFailure = error;
    return dropped;
  }
  // std::unique removes only neighbouring repeats, so it depends on the sort above.
  NameKeys.erase(std::unique(NameKeys.begin(), NameKeys.end()), NameKeys.end());
  const auto sequenceOf = [](const Record& record) { return SequenceOf(record, RecordSequenceOffset); };
  std::size_t kept = 0;
  std::size_t dropped = 0;
  // Kept records move to the front. `kept` never passes `i`, so no unread record is overwritten:
  // hashes A, A, B keep the first, drop the second and move B to slot 1.
  for (std::size_t i = 0; i < Records.size(); ++i) {
    if (kept > 0 && std::memcmp(Records[kept - 1].data(), Records[i].data(), FileRecordKeySize) == 0) {
      const Record& keeper = Records[kept - 1];
      ++dropped;
      if (onDropped) {
        onDropped({sequenceOf(Records[i]), DecodeFixed16(Records[i].data() + RecordPackageOffset), sequenceOf(keeper),
                   DecodeFixed16(keeper.data() + RecordPackageOffset)});
      }
      continue;
    }
    Records[kept++] = Records[i];
  }
  Records.resize(kept);
  NextSequence = static_cast<std::uint32_t>(kept);
  Sorted = true;
  return dropped;
}

bool DataBaseWriter::CheckRecords(std::string& error) const {
  if (WidePackageIndex) {
    error = "package index " + std::to_string(*WidePackageIndex) + " does not fit in 16 bits";
    return false;
  }
  return true;
}

bool DataBaseWriter::Emit(const std::vector<StoredNameKey>& keys, const std::vector<Record>& records,
                          DataBaseOutput output, std::string& error) const {
  // Comes before any output, so a narrowed package index cannot reach the file.
  if (!CheckRecords(error)) return false;
  if (!ScratchFailure.empty()) {
    error = ScratchFailure;
    return false;
  }
  DataBaseStream stream;
  if (!stream.Begin(NameKeyCount(), FileRecordCount(), Packages, std::move(output), error)) return false;
  if (Spilled.empty()) {
    for (const StoredNameKey& key : keys) {
      if (!stream.AddNameKey(key, error)) return false;
    }
    for (const Record& record : records) {
      if (!stream.AddFileRecord(FileRecordOf(record), error)) return false;
    }
  } else if (!MergeRuns(
                 keys, records, FirstOfEach,
                 [&](const StoredNameKey& key, std::string& failure) { return stream.AddNameKey(key, failure); },
                 [&](const Record& record, std::string& failure) {
                   return stream.AddFileRecord(FileRecordOf(record), failure);
                 },
                 {}, error)) {
    return false;
  }
  return stream.End(error);
}

bool DataBaseWriter::EmitSorted(DataBaseOutput output, std::string& error) const {
  if (Sorted) return Emit(NameKeys, Records, std::move(output), error);
  // This method is const, so unsorted tables are copied and the copies sorted, which for the time
  // of writing doubles the memory they take.
  std::vector<StoredNameKey> keys = NameKeys;
  std::vector<Record> records = Records;
  SortTables(keys, records, SortThreads);
  return Emit(keys, records, std::move(output), error);
}

bool DataBaseWriter::Serialize(std::vector<std::uint8_t>& file, std::string& error) const {
  std::vector<std::uint8_t> bytes;
  const bool made = EmitSorted(
      [&bytes](std::span<const std::uint8_t> piece, std::string&) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
      },
      error);
  // The caller's buffer is replaced only when the whole database was made.
  if (made) file = std::move(bytes);
  return made;
}

bool DataBaseWriter::WriteFile(const std::filesystem::path& path, std::string& error) const {
  // Refused before the temporary file is made.
  if (!CheckRecords(error) || !DataBaseStream().Begin(
                                  NameKeyCount(), FileRecordCount(), Packages,
                                  [](std::span<const std::uint8_t>, std::string&) { return true; }, error)) {
    return false;
  }
  AtomicFileOutput file;
  // Each step runs only if the one before succeeded, so a database that failed halfway never
  // replaces the target.
  return file.Open(path, error) && EmitSorted(file.Output(), error) && file.Commit(error);
}

namespace {

// The process number in `name` when it is the name of a temporary file of
// the target named `target`: target ".tmp-" digits "-" digits.
std::optional<std::uint64_t> TemporaryFileProcess(std::string_view target, std::string_view name) {
  if (!name.starts_with(target)) return std::nullopt;
  name.remove_prefix(target.size());
  if (!name.starts_with(TemporaryMark)) return std::nullopt;
  name.remove_prefix(TemporaryMark.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // For target "db", the name "db.tmp-42-7" gives 42, while "db.tmp-42-7-1" is refused for its
  // third dash. At most 19 digits are taken, since any such number fits in 64 bits.
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 19) return std::nullopt;
  std::uint64_t process = 0;
  for (const char c : name.substr(0, dash)) process = process * 10 + static_cast<std::uint64_t>(c - '0');
  return process;
}

}  // namespace

// Removes files beside `path` that carry its temporary name and whose process no longer runs, and
// returns how many went. A directory that cannot be listed ends the loop through `failure`, with
// the count so far.
std::size_t RemoveLeftoverTemporaryFiles(const std::filesystem::path& path) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  const std::u8string targetText = path.filename().u8string();
  const std::string target(targetText.begin(), targetText.end());
  std::size_t removed = 0;
  std::error_code failure;
  for (std::filesystem::directory_iterator it(directory, failure), end; !failure && it != end; it.increment(failure)) {
    const std::u8string nameText = it->path().filename().u8string();
    const std::optional<std::uint64_t> process =
        TemporaryFileProcess(target, std::string_view(reinterpret_cast<const char*>(nameText.data()), nameText.size()));
    // This process is skipped by number, since it may have a write to the same target under way.
    if (!process || *process == CurrentProcessId() || ProcessIsRunning(*process)) continue;
    std::error_code typeFailure;
    if (!it->is_regular_file(typeFailure)) continue;
    std::error_code removeFailure;
    if (std::filesystem::remove(it->path(), removeFailure)) ++removed;
  }
  return removed;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  AtomicFileOutput file;
  return file.Open(path, error) && file.Output()(bytes, error) && file.Commit(error);
}

}  // namespace quillon
