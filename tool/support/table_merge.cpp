#include "tool/support/table_merge.h"

#include "tool/support/library.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace {

// A stored name key as a number whose numeric order is the byte-wise order
// of its 5 bytes, the order of the name key table.
std::uint64_t SortKeyOf(const StoredNameKey& key) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : key) value = (value << 8) | byte;
  return value;
}

std::uint64_t SortKeyOf(const FileRecord& record) { return StoredOrderOf(record.ContentHash); }

}  // namespace

void PackageUnion::Add(const std::vector<std::u16string>& names) {
  std::vector<std::uint32_t>& map = Maps.emplace_back();
  map.reserve(names.size());
  for (const std::u16string& name : names) {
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
    Union.Add(input->PackageNames());
    Inputs.push_back(std::move(input));
    Names.push_back(name);
  }
  Rewind();
  return true;
}

void TableMerge::Rewind() {
  for (auto& input : Inputs) input->Rewind();
  Keys = Stream<StoredNameKey>();
  Records = Stream<FileRecord>();
}

bool TableMerge::Refuse(std::size_t input, const std::string& reason, std::string& error) const {
  error = CannotUseDataBase(Names[input], reason);
  return false;
}

bool TableMerge::Pull(Stream<StoredNameKey>& stream, std::size_t input, std::string& error) {
  std::string reason;
  if (Inputs[input]->NextNameKey(stream.Heads[input], reason)) {
    stream.Order.emplace(SortKeyOf(stream.Heads[input]), input);
    return true;
  }
  return reason.empty() || Refuse(input, reason, error);
}

bool TableMerge::Pull(Stream<FileRecord>& stream, std::size_t input, std::string& error) {
  std::string reason;
  if (Inputs[input]->NextFileRecord(stream.Heads[input], reason)) {
    stream.Order.emplace(SortKeyOf(stream.Heads[input]), input);
    return true;
  }
  return reason.empty() || Refuse(input, reason, error);
}

template <typename Entry>
bool TableMerge::Prime(Stream<Entry>& stream, std::string& error) {
  if (stream.Primed) return true;
  stream.Primed = true;
  stream.Heads.resize(Inputs.size());
  for (std::size_t i = 0; i < Inputs.size(); ++i) {
    if (!Pull(stream, i, error)) return false;
  }
  return true;
}

bool TableMerge::NextNameKey(MergedNameKey& key, std::string& error) {
  error.clear();
  if (!Prime(Keys, error) || Keys.Order.empty()) return false;
  const auto [sortKey, input] = Keys.Order.top();
  Keys.Order.pop();
  const MergedNameKey merged{Keys.Heads[input], input, !Keys.HaveLast || Keys.LastKey != sortKey};
  Keys.HaveLast = true;
  Keys.LastKey = sortKey;
  if (!Pull(Keys, input, error)) return false;
  key = merged;
  return true;
}

bool TableMerge::NextFileRecord(MergedRecord& record, std::string& error) {
  error.clear();
  if (!Prime(Records, error) || Records.Order.empty()) return false;
  const auto [sortKey, input] = Records.Order.top();
  Records.Order.pop();
  const FileRecord& head = Records.Heads[input];
  const MergedRecord merged{head, input, Union.PlaceOf(input, head.PackageIndex),
                            !Records.HaveLast || Records.LastKey != sortKey};
  Records.HaveLast = true;
  Records.LastKey = sortKey;
  if (!Pull(Records, input, error)) return false;
  record = merged;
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
