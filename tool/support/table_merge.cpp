/*
 * Merges the sorted tables of several databases by a heap that holds, for each input with an entry
 * left, that entry's sort key and the input's number. A walk starts with the first entry of every
 * input, then hands out the heap's top and puts the same input's next entry in its place. Name
 * keys and file records have a stream and a heap each, but share the readers and the count of
 * entries read, and Rewind starts both again. A false from a Next call means the end of the table
 * only while the error text is empty.
 */
#include "tool/support/table_merge.h"

#include "tool/support/library.h"
#include "tool/support/platform.h"

namespace quillon::tool {

void PackageUnion::Add(const std::vector<std::u16string>& names) {
  std::vector<std::uint32_t>& map = Maps.emplace_back();
  map.reserve(names.size());
  for (const std::u16string& name : names) {
    // A name met before leaves Places as it is and yields its old place. After {a, b} and then {b,
    // c}, All is a, b, c and the second input's map is 1, 2.
    const auto [at, added] = Places.emplace(name, static_cast<std::uint32_t>(All.size()));
    if (added) All.push_back(name);
    map.push_back(at->second);
  }
}

bool TableMerge::Open(const std::vector<std::string>& names, std::string& error) {
  for (const std::string& name : names) {
    auto input = std::make_unique<SortedTableReader>();
    std::string reason;
    if (!input->Open(PathFromUtf8(name), reason)) {
      error = CannotUseDataBase(name, reason);
      return false;
    }
    // The union, Inputs and Names grow in step, so one input number serves all three.
    Union.Add(input->PackageNames());
    Inputs.push_back(std::move(input));
    Names.push_back(name);
  }
  Rewind();
  return true;
}

std::uint64_t TableMerge::NameKeysInAll() const {
  std::uint64_t count = 0;
  for (const auto& input : Inputs) count += input->NameKeyCount();
  return count;
}

std::uint64_t TableMerge::FileRecordsInAll() const {
  std::uint64_t count = 0;
  for (const auto& input : Inputs) count += input->FileRecordCount();
  return count;
}

void TableMerge::Rewind() {
  for (auto& input : Inputs) input->Rewind();
  // A fresh stream is unprimed and has no last key, so the next call takes first entries from the
  // rewound readers.
  Keys = Stream<StoredNameKey>();
  Records = Stream<FileRecord>();
  EntriesRead = 0;
  if (Progress != nullptr) Progress->Clear();
}

void TableMerge::Advanced() {
  // The line itself draws at most ten times a second; asking it costs a
  // clock read, so only every so many entries.
  constexpr std::uint64_t EntriesBetweenUpdates = 1 << 12;
  if (++EntriesRead % EntriesBetweenUpdates != 0 || Progress == nullptr) return;
  if (EntriesInAll == 0) {
    for (const auto& input : Inputs) EntriesInAll += input->EntryCount();
  }
  ProgressCounts counts;
  counts.Done = EntriesRead;
  counts.Found = EntriesInAll;
  counts.Unit = ProgressUnit;
  Progress->Update(counts, "");
}

bool TableMerge::Refuse(std::size_t input, const std::string& reason, std::string& error) const {
  error = CannotUseDataBase(Names[input], reason);
  return false;
}

void TableMerge::InputHeap::Push(std::uint64_t key, std::size_t input) {
  Heads.emplace_back(key, input);
  // The new head climbs while it is less than its parent. Pairs compare by key and then by input,
  // so (5, 0) stays above (5, 1).
  for (std::size_t at = Heads.size() - 1; at > 0;) {
    const std::size_t parent = (at - 1) / 2;
    if (!(Heads[at] < Heads[parent])) break;
    std::swap(Heads[at], Heads[parent]);
    at = parent;
  }
}

void TableMerge::InputHeap::PopTop() {
  Heads.front() = Heads.back();
  Heads.pop_back();
  if (!Heads.empty()) SiftDown();
}

void TableMerge::InputHeap::SiftDown() {
  const std::size_t count = Heads.size();
  for (std::size_t at = 0;;) {
    std::size_t least = 2 * at + 1;
    if (least >= count) return;
    // The lesser child must be the one that moves up, or it would end below its greater sibling.
    if (least + 1 < count && Heads[least + 1] < Heads[least]) ++least;
    if (!(Heads[least] < Heads[at])) return;
    std::swap(Heads[at], Heads[least]);
    at = least;
  }
}

bool TableMerge::Read(Stream<StoredNameKey>& stream, std::size_t input, std::uint64_t& key, std::string& error) {
  std::string reason;
  StoredNameKey& next = stream.Next[input];
  if (Inputs[input]->NextNameKey(next, reason)) {
    key = SortKeyOf(SortedTable::NameKeys, next.data());
    return true;
  }
  // An empty reason is the plain end of the input's table. The error then stays empty, which is
  // how Prime and Step tell an end from a fault.
  if (!reason.empty()) Refuse(input, reason, error);
  return false;
}

bool TableMerge::Read(Stream<FileRecord>& stream, std::size_t input, std::uint64_t& key, std::string& error) {
  std::string reason;
  FileRecord& next = stream.Next[input];
  if (Inputs[input]->NextFileRecord(next, reason)) {
    key = StoredOrderOf(next.ContentHash);
    return true;
  }
  if (!reason.empty()) Refuse(input, reason, error);
  return false;
}

template <typename Entry>
bool TableMerge::Prime(Stream<Entry>& stream, std::string& error) {
  if (stream.Primed) return true;
  stream.Primed = true;
  stream.Next.resize(Inputs.size());
  for (std::size_t i = 0; i < Inputs.size(); ++i) {
    std::uint64_t key = 0;
    if (Read(stream, i, key, error)) {
      stream.Order.Push(key, i);
    } else if (!error.empty()) {
      return false;
    }
  }
  return true;
}

template <typename Entry>
bool TableMerge::Step(Stream<Entry>& stream, std::string& error) {
  std::uint64_t key = 0;
  if (Read(stream, stream.Order.Top().second, key, error)) {
    stream.Order.ReplaceTop(key);
  } else {
    if (!error.empty()) return false;
    stream.Order.PopTop();
  }
  return true;
}

bool TableMerge::NextNameKey(MergedNameKey& key, std::string& error) {
  error.clear();
  if (!Prime(Keys, error) || Keys.Order.Empty()) return false;
  const auto [sortKey, input] = Keys.Order.Top();
  // Copied now, since Step reads the input's next entry into this same slot.
  const StoredNameKey entry = Keys.Next[input];
  const bool first = !Keys.HaveLast || Keys.LastKey != sortKey;
  Keys.HaveLast = true;
  Keys.LastKey = sortKey;
  // The entry is handed out only after its input has moved on, so a fault in the following entry
  // ends the walk before this one is given.
  if (!Step(Keys, error)) return false;
  Advanced();
  key.Key = entry;
  key.Input = input;
  key.FirstOfKey = first;
  return true;
}

bool TableMerge::NextFileRecord(MergedRecord& record, std::string& error) {
  error.clear();
  if (!Prime(Records, error) || Records.Order.Empty()) return false;
  const auto [sortKey, input] = Records.Order.Top();
  const FileRecord entry = Records.Next[input];
  const bool first = !Records.HaveLast || Records.LastKey != sortKey;
  Records.HaveLast = true;
  Records.LastKey = sortKey;
  if (!Step(Records, error)) return false;
  Advanced();
  record.Record = entry;
  record.Input = input;
  record.Package = Union.PlaceOf(input, entry.PackageIndex);
  record.FirstOfHash = first;
  return true;
}

bool TableMerge::CheckTables(std::string& error) {
  Rewind();
  MergedNameKey key;
  while (NextNameKey(key, error)) {
  }
  if (!error.empty()) return false;
  MergedRecord record;
  while (NextFileRecord(record, error)) {
  }
  if (!error.empty()) return false;
  Rewind();
  return true;
}

}  // namespace quillon::tool
