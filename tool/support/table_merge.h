// The sorted tables of any number of databases merged into one stream per
// table, and their package names into one list: merge, diff and inventory
// are each a walk over these streams.
//
// Entries come in the tables' stored order; equal entries in the order of
// the inputs, and within one input in its stored order. A step costs the
// logarithm of the number of inputs, so a walk is linear in the entries,
// and memory holds one reader per input (SortedTableReader), never a table.
#ifndef QUILLON_TOOL_SUPPORT_TABLE_MERGE_H_
#define QUILLON_TOOL_SUPPORT_TABLE_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tool/support/progress_line.h"
#include "tool/support/sorted_table_reader.h"

namespace quillon::tool {

// The package names of several databases as one list: each name once, in
// the order first met, and each input's package indexes mapped into it.
class PackageUnion {
 public:
  // The next input's names, by its package index.
  void Add(const std::vector<std::u16string>& names);

  const std::vector<std::u16string>& Names() const { return All; }
  // The place in Names() of package `index` of input `input`.
  std::uint32_t PlaceOf(std::size_t input, std::uint32_t index) const { return Maps[input][index]; }
  // Those places for every package of input `input`, by its index.
  const std::vector<std::uint32_t>& PlacesOf(std::size_t input) const { return Maps[input]; }

 private:
  std::unordered_map<std::u16string, std::uint32_t> Places;
  std::vector<std::u16string> All;
  std::vector<std::vector<std::uint32_t>> Maps;
};

// One record of the merged record tables.
struct MergedRecord {
  FileRecord Record;          // as its input stores it
  std::size_t Input = 0;      // which database, by its place in Open's list
  std::uint32_t Package = 0;  // its package's place in the PackageUnion
  bool FirstOfHash = false;   // no record before it has its content hash
};

// One key of the merged name key tables.
struct MergedNameKey {
  StoredNameKey Key{};
  std::size_t Input = 0;
  bool FirstOfKey = false;  // no key before it is the same
};

class TableMerge {
 public:
  // Opens every database of `names` (as the user gave them) and unites
  // their package names. False, with the complaint, at the first database
  // that cannot be used.
  bool Open(const std::vector<std::string>& names, std::string& error);

  const PackageUnion& Packages() const { return Union; }
  std::size_t InputCount() const { return Inputs.size(); }
  // The entries of each table in all inputs together: the most a merge of
  // them can hold.
  std::uint64_t NameKeysInAll() const;
  std::uint64_t FileRecordsInAll() const;

  // The next entry of each merged table: false at its end, or with `error`
  // set (the database and the fault) when an input's entry is refused.
  bool NextNameKey(MergedNameKey& key, std::string& error);
  bool NextFileRecord(MergedRecord& record, std::string& error);

  // Both merged tables from their first entry again.
  void Rewind();

  // Reads every entry of every input, then rewinds: a fault anywhere is
  // found before anything is made of the tables.
  bool CheckTables(std::string& error);

  // Shows on `line` how many entries of all tables have been read since the
  // last Rewind, `what` saying what is being done (as the progress line's
  // unit, e.g. "entries checked"); null for none.
  void ShowProgress(ProgressLine* line, const char* what) {
    Progress = line;
    ProgressUnit = what;
  }

 private:
  // The inputs that have an entry left, as a binary heap by the sort key of
  // that entry: the least first and, among equal keys, the first input.
  class InputHeap {
   public:
    using Head = std::pair<std::uint64_t, std::size_t>;  // sort key, input
    bool Empty() const { return Heads.empty(); }
    const Head& Top() const { return Heads.front(); }
    void Push(std::uint64_t key, std::size_t input);
    // The top input's next entry takes its place, or it leaves the heap.
    void ReplaceTop(std::uint64_t key) {
      Heads.front().first = key;
      SiftDown();
    }
    void PopTop();

   private:
    void SiftDown();
    std::vector<Head> Heads;
  };
  // One merged table.
  template <typename Entry>
  struct Stream {
    InputHeap Order;
    std::vector<Entry> Next;  // each input's next entry while it is in Order
    bool Primed = false;
    bool HaveLast = false;
    std::uint64_t LastKey = 0;
  };
  // Reads input `input`'s next entry and its sort key; false at its end or
  // with `error` set.
  bool Read(Stream<StoredNameKey>& stream, std::size_t input, std::uint64_t& key, std::string& error);
  bool Read(Stream<FileRecord>& stream, std::size_t input, std::uint64_t& key, std::string& error);
  // The first entry of every input, once after each Rewind.
  template <typename Entry>
  bool Prime(Stream<Entry>& stream, std::string& error);
  // Takes the least entry's input on to its next entry.
  template <typename Entry>
  bool Step(Stream<Entry>& stream, std::string& error);
  bool Refuse(std::size_t input, const std::string& reason, std::string& error) const;

  // Counts an entry handed out, and now and then shows how many.
  void Advanced();

  std::vector<std::string> Names;
  std::vector<std::unique_ptr<SortedTableReader>> Inputs;
  ProgressLine* Progress = nullptr;
  const char* ProgressUnit = "entries";
  std::uint64_t EntriesRead = 0, EntriesInAll = 0;
  PackageUnion Union;
  Stream<StoredNameKey> Keys;
  Stream<FileRecord> Records;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_TABLE_MERGE_H_
