// quillon inventory: which packages of the databases a tree holds, and how
// completely, from the content hashes of its files.
//
// The tree's files are walked and hashed as scan does, while the record
// tables of every database are read once, by ranges of hashes on threads of
// their own, for each package's distinct hashes (RecordCensus); the tree's
// distinct hashes are then looked up in them. Where that census meets
// anything it does not take, the checked merge (PackageJoin) joins the
// tables with the tree's hashes instead, and says what is wrong. Memory
// grows with the tree's files and the packages, and with a 352nd of the
// records (a key of every 256).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/format.h"
#include "io/file_reader.h"
#include "tool/commands/commands.h"
#include "tool/commands/html_output.h"
#include "tool/core/text_encoding.h"
#include "tool/core/text_format.h"
#include "tool/support/file_arguments.h"
#include "tool/support/file_facts.h"
#include "tool/support/library.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"
#include "tool/support/table_merge.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct InventoryOptions {
  std::vector<std::string> DataBases;
  std::vector<std::string> Paths;
  double MinShare = 0.5;
  OutputFormat Format = OutputFormat::Text;
  bool All = false;  // text: every package, not only those present
  unsigned Jobs = 0;
  WalkFlags Walk;
  bool Quiet = false;
  HtmlOutput Html;
};

// A package's counts leave out the empty file's content hash (see
// EmptyFileContentHash): every empty file has it, whichever package it
// came with, so finding it says nothing of any package.
struct PackageCount {
  std::string Name;
  std::uint64_t Records = 0;  // distinct content hashes among its records
  std::uint64_t Found = 0;    // of them, those of a file of the tree
  // A package without a record (its files over 16 KiB and no executables,
  // known by name only, or empty) cannot be found by content at all.
  bool Assessable() const { return Records > 0; }
  double Share() const { return Records == 0 ? 0.0 : static_cast<double>(Found) / static_cast<double>(Records); }
};

// What the tree says of a package: absent with none of its records found
// (whatever --min-share); present with at least --min-share of them found;
// partly present with some found, but fewer; not assessable when it has no
// record to find.
enum class PackageStatus { Present, PartlyPresent, Absent, NotAssessable };

PackageStatus StatusOf(const PackageCount& package, double minShare) {
  if (!package.Assessable()) return PackageStatus::NotAssessable;
  if (package.Found == 0) return PackageStatus::Absent;
  return package.Share() >= minShare ? PackageStatus::Present : PackageStatus::PartlyPresent;
}

const char* StatusName(PackageStatus status) {
  switch (status) {
    case PackageStatus::Present: return "present";
    case PackageStatus::PartlyPresent: return "partly-present";
    case PackageStatus::Absent: return "absent";
    case PackageStatus::NotAssessable: return "not-assessable";
  }
  return "not-assessable";
}

// One file of the tree, as the summary needs it.
struct TreeFile {
  std::uint64_t Hash = 0;
  bool HasHash = false;  // and it is not the empty file's
  bool Empty = false;    // its content hash is the empty file's
  bool NameKnown = false;
};

struct FileCounts {
  std::uint64_t Files = 0, Content = 0, Name = 0, Unknown = 0, Empty = 0, Unreadable = 0;
};

// The record tables of every database, joined with the tree's sorted
// hashes: each package's distinct hashes counted, and those found.
class PackageJoin {
 public:
  bool Open(const std::vector<std::string>& names, std::string& error) {
    if (!Tables.Open(names, error)) return false;
    for (const std::u16string& name : Tables.Packages().Names()) Packages.push_back({Utf16ToUtf8(name)});
    return true;
  }

  // `found` holds the tree's distinct hashes in stored order; `matched`
  // learns which of them a record lists.
  bool Run(const std::vector<std::uint64_t>& found, std::vector<bool>& matched, std::string& error) {
    matched.assign(found.size(), false);
    // Every record of a hash, in every database, counts each of its
    // packages once: a package is counted when the hash it last counted
    // (by the number of its group) is another. The empty file's hash
    // counts for none.
    const std::uint64_t empty = EmptyFileContentHash();
    constexpr std::uint64_t Never = 0;
    std::vector<std::uint64_t> countedIn(Packages.size(), Never);
    std::uint64_t group = Never;
    bool inTree = false;
    std::size_t next = 0;  // the first found hash not below the current one
    MergedRecord record;
    while (Tables.NextFileRecord(record, error)) {
      if (record.Record.ContentHash == empty) continue;
      if (record.FirstOfHash) {
        ++group;
        const std::uint64_t least = StoredOrderOf(record.Record.ContentHash);
        while (next < found.size() && StoredOrderOf(found[next]) < least) ++next;
        inTree = next < found.size() && StoredOrderOf(found[next]) == least;
        if (inTree) matched[next] = true;
      }
      if (countedIn[record.Package] == group) continue;
      countedIn[record.Package] = group;
      ++Packages[record.Package].Records;
      if (inTree) ++Packages[record.Package].Found;
    }
    return error.empty();
  }

  std::vector<PackageCount>& Counts() { return Packages; }
  const PackageUnion& Union() const { return Tables.Packages(); }

 private:
  TableMerge Tables;
  std::vector<PackageCount> Packages;  // by place in the package union
};

// The same counts as PackageJoin, taken on several threads and mostly
// while the tree is walked. Each package's distinct hashes do not depend on
// the tree: Start counts them at once, on threads of its own: the hash
// space is cut into ranges at keys of the largest table, each database's
// first record of each range found beside the record read for its key (in
// the largest table) or by a binary search (in the others), and every range's
// records read in large pieces and merged by hash on one thread, with
// counts of its own that are added up at the end (no hash lies in two
// ranges). On the way it keeps every SampleStride-th record's key of each
// table. Finish then waits for that count and looks each of the tree's
// distinct hashes up in every table, from the sampled key before it, on
// several threads. Each record is held to the order of its table (the
// record before a range's first included) and to its package index;
// anything else the census does not take (a read that fails or comes
// short, a table that reaches past what the library can read) makes Start
// or Finish false, for PackageJoin to say what is wrong in its words.
class RecordCensus {
 public:
  RecordCensus() = default;
  RecordCensus(const RecordCensus&) = delete;
  RecordCensus& operator=(const RecordCensus&) = delete;
  // A census left unfinished stops after the ranges in hand.
  ~RecordCensus() { Refused.store(true); }

  bool Start(const std::vector<std::string>& names, const PackageUnion& packages, unsigned threads) {
    Places = packages.Names().size();
    Tables.clear();
    for (std::size_t input = 0; input < names.size(); ++input) {
      auto table = std::make_unique<Table>();
      if (!table->Open(PathFromUtf8(names[input]), packages.PlacesOf(input))) return false;
      table->Sampled.assign(static_cast<std::size_t>((table->Count + SampleStride - 1) / SampleStride), 0);
      Tables.push_back(std::move(table));
    }
    if (!CutRanges(threads)) return false;
    // A few threads count while the walk, on every thread, takes the
    // machine; the rest join them if the walk ends first.
    Tallies.assign(std::max(1u, threads), Tally{});
    for (std::size_t t = 0; t < std::max<std::size_t>(1, Tallies.size() / WalkShare); ++t) StartCounter();
    return true;
  }

  // `found` holds the tree's distinct hashes in stored order; `matched`
  // learns which of them a record lists. `counts` takes the counts only
  // when the census could make them.
  bool Finish(const std::vector<std::uint64_t>& found, std::vector<PackageCount>& counts, std::vector<bool>& matched) {
    while (Counters.size() < Tallies.size() && NextRange.load() + 1 < Bounds.size()) StartCounter();
    Counters.clear();  // joins them
    if (Refused.load()) return false;
    // The tree's hashes in runs, one a thread, each looked up in order.
    std::vector<std::uint64_t> keys;
    keys.reserve(found.size());
    for (const std::uint64_t hash : found) keys.push_back(StoredOrderOf(hash));
    // As many threads as Start was given.
    const std::size_t runs = std::max<std::size_t>(1, std::min(Tallies.size(), keys.size() / MinFoundRun));
    std::vector<Finding> findings(runs);
    {
      std::vector<std::jthread> finders;
      for (std::size_t r = 0; r < runs; ++r) {
        finders.emplace_back([&, r] {
          if (!FindRun(keys, keys.size() * r / runs, keys.size() * (r + 1) / runs, findings[r])) {
            Refused.store(true, std::memory_order_relaxed);
          }
        });
      }
    }
    if (Refused.load()) return false;
    std::vector<PackageCount> summed = counts;
    matched.assign(found.size(), false);
    for (const Tally& tally : Tallies) {
      if (tally.Records.empty()) continue;  // never started
      for (std::size_t place = 0; place < Places; ++place) summed[place].Records += tally.Records[place];
    }
    for (const Finding& finding : findings) {
      for (std::size_t place = 0; place < Places; ++place) summed[place].Found += finding.Found[place];
      for (const std::size_t index : finding.Matched) matched[index] = true;
    }
    counts = std::move(summed);
    return true;
  }

 private:
  static constexpr std::size_t PieceRecords = 32768;
  // Every SampleStride-th record's key is kept, 8 bytes for 2,816 bytes of
  // records; a lookup reads from the sampled record before its hash a piece
  // that reaches past the next one.
  static constexpr std::uint64_t SampleStride = 256;
  static constexpr std::uint64_t FindRecords = SampleStride + 64;
  // The fewest hashes a lookup thread is given.
  static constexpr std::size_t MinFoundRun = 64;
  // While the tree is walked, one counting thread for this many of the
  // walk's, so that the count leaves the cores to the hashing; the rest
  // join it once the walk is done.
  static constexpr std::size_t WalkShare = 4;

  // Starts the next counting thread, with the next tally: it counts ranges
  // until none is left.
  void StartCounter() {
    Tally& tally = Tallies[Counters.size()];
    tally.Records.assign(Places, 0);
    tally.CountedIn.assign(Places, 0);
    tally.Pieces.resize(Tables.size());
    Counters.emplace_back([this, &tally] {
      for (std::size_t range; !Refused.load(std::memory_order_relaxed) &&
                              (range = NextRange.fetch_add(1, std::memory_order_relaxed)) + 1 < Bounds.size();) {
        if (!CountRange(range, tally)) Refused.store(true, std::memory_order_relaxed);
      }
    });
  }

  // One database's record table, read by position on one open.
  struct Table {
    bool Open(const std::filesystem::path& path, const std::vector<std::uint32_t>& places) {
      std::string error;
      if (!File.OpenRegular(path, error)) return false;
      std::uint8_t bytes[HeaderSize];
      if (!ReadExactly(0, bytes, HeaderSize)) return false;
      const Header header = DecodeHeader(bytes);
      Start = AreaOffsetsOf(header).FileRecordsOffset;
      Count = header.FilesCount;
      PackagesCount = header.PackagesCount;
      Places = places;
      // Records that reach past the reader's positions are refused by the
      // checked stream, in its words.
      return Start + Count * FileRecordSize <= FileReader::PositionLimit &&
             Start + Count * FileRecordSize <= File.Size() && Places.size() == PackagesCount;
    }
    bool ReadExactly(std::uint64_t offset, std::uint8_t* into, std::size_t length) {
      std::string error;
      while (length > 0) {
        std::size_t got = 0;
        if (!File.ReadAt(offset, into, length, got, error) || got == 0) return false;
        offset += got;
        into += got;
        length -= got;
      }
      return true;
    }
    // The sort key of record `index`; false when it cannot be read.
    bool KeyAt(std::uint64_t index, std::uint64_t& key) {
      std::uint8_t bytes[FileRecordSize];
      if (!ReadExactly(Start + index * FileRecordSize, bytes, FileRecordSize)) return false;
      key = StoredOrderOf(DecodeFileRecord(bytes).ContentHash);
      return true;
    }
    // The first record whose key is not below `key`, for a sorted table.
    bool LowerBound(std::uint64_t key, std::uint64_t& index) {
      std::uint64_t low = 0, high = Count;
      while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        std::uint64_t at = 0;
        if (!KeyAt(middle, at)) return false;
        if (at < key) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      index = low;
      return true;
    }

    // The same for a key read at `at`: the first record of its run of
    // equal keys, mostly a record or two before it, read in one piece.
    bool LowerBoundBefore(std::uint64_t key, std::uint64_t at, std::uint64_t& index) {
      const std::uint64_t from = at > NearRecords ? at - NearRecords : 0;
      std::uint8_t bytes[NearRecords * FileRecordSize];
      if (!ReadExactly(Start + from * FileRecordSize, bytes, static_cast<std::size_t>(at - from) * FileRecordSize)) {
        return false;
      }
      std::uint64_t first = at;
      while (first > from &&
             StoredOrderOf(DecodeFileRecord(bytes + (first - 1 - from) * FileRecordSize).ContentHash) >= key) {
        --first;
      }
      if (first > from || from == 0) {
        index = first;
        return true;
      }
      return LowerBound(key, index);  // a longer run, or a table out of order
    }
    static constexpr std::uint64_t NearRecords = 16;

    InputFile File;  // read by position only, so shared by the threads
    std::uint64_t Start = 0, Count = 0;
    std::uint32_t PackagesCount = 0;
    std::vector<std::uint32_t> Places;
    std::vector<std::uint64_t> Firsts;   // each range's first record; Count at the end
    std::vector<std::uint64_t> Sampled;  // the key of record k * SampleStride, for every k
  };

  // One counting thread's counts, and its pieces of every table.
  struct Tally {
    std::vector<std::uint64_t> Records, CountedIn;
    std::uint64_t Group = 0;
    std::vector<std::vector<std::uint8_t>> Pieces;
  };

  // One lookup thread's counts of the tree's hashes.
  struct Finding {
    std::vector<std::uint64_t> Found;
    std::vector<std::size_t> Matched;  // indexes into the found hashes
  };

  // The piece of a table that a lookup thread read last, and where its
  // last lookup stopped: every record before that is below the hashes
  // still to come, which come in order.
  struct FoundPiece {
    std::vector<std::uint8_t> Bytes;
    std::uint64_t First = 0, Count = 0;
    std::uint64_t Resume = 0;
  };

  // One table's place in the range being counted.
  struct Cursor {
    std::uint64_t Next = 0, End = 0;
    std::uint64_t PieceFirst = 0, PieceCount = 0;
    std::uint64_t Key = 0;  // of the record at Next, while Next < End
    std::uint64_t LastKey = 0;
    bool HaveLast = false;
  };

  bool CutRanges(unsigned threads) {
    std::size_t largest = 0;
    std::uint64_t records = 0;
    for (std::size_t t = 0; t < Tables.size(); ++t) {
      records += Tables[t]->Count;
      if (Tables[t]->Count > Tables[largest]->Count) largest = t;
    }
    // A few ranges a thread, so that one slow range does not hold the rest.
    std::uint64_t ranges = std::uint64_t{threads} * 4;
    ranges = std::max<std::uint64_t>(1, std::min<std::uint64_t>(ranges, records / PieceRecords));
    Bounds.assign(1, 0);
    std::vector<std::uint64_t> cuts(1, 0);  // where each bound was read in the largest table
    for (std::uint64_t r = 1; r < ranges; ++r) {
      const std::uint64_t at = Tables[largest]->Count * r / ranges;
      std::uint64_t key = 0;
      if (!Tables[largest]->KeyAt(at, key)) return false;
      if (key > Bounds.back()) {
        Bounds.push_back(key);
        cuts.push_back(at);
      }
    }
    for (std::size_t t = 0; t < Tables.size(); ++t) {
      Table& table = *Tables[t];
      table.Firsts.assign(1, 0);
      for (std::size_t r = 1; r < Bounds.size(); ++r) {
        std::uint64_t first = 0;
        if (!(t == largest ? table.LowerBoundBefore(Bounds[r], cuts[r], first) : table.LowerBound(Bounds[r], first))) {
          return false;
        }
        table.Firsts.push_back(std::max(first, table.Firsts.back()));
      }
      table.Firsts.push_back(table.Count);
    }
    Bounds.push_back(0);  // the last range runs to the end of every table
    return true;
  }

  // Reads the record at the cursor into it, a piece at a time; false when
  // the piece cannot be read or the record is out of order or refused.
  bool Load(Table& table, Cursor& cursor, std::vector<std::uint8_t>& piece, std::uint32_t& place) {
    if (cursor.Next >= cursor.PieceFirst + cursor.PieceCount) {
      const std::uint64_t count = std::min<std::uint64_t>(PieceRecords, cursor.End - cursor.Next);
      piece.resize(static_cast<std::size_t>(count * FileRecordSize));
      if (!table.ReadExactly(table.Start + cursor.Next * FileRecordSize, piece.data(), piece.size())) return false;
      cursor.PieceFirst = cursor.Next;
      cursor.PieceCount = count;
    }
    const FileRecord record =
        DecodeFileRecord(piece.data() + static_cast<std::size_t>(cursor.Next - cursor.PieceFirst) * FileRecordSize);
    const std::uint64_t key = StoredOrderOf(record.ContentHash);
    if (record.PackageIndex >= table.PackagesCount || (cursor.HaveLast && key < cursor.LastKey)) return false;
    if (cursor.Next % SampleStride == 0) table.Sampled[cursor.Next / SampleStride] = key;
    cursor.Key = key;
    cursor.LastKey = key;
    cursor.HaveLast = true;
    place = table.Places[record.PackageIndex];
    return true;
  }

  // The records of one range, taken in merged order: each package counted
  // once a hash, the empty file's hash for none.
  class RangeCounter {
   public:
    explicit RangeCounter(Tally& tally) : Counts(tally), EmptyKey(StoredOrderOf(EmptyFileContentHash())) {}

    void Add(std::uint64_t key, std::uint32_t place) {
      if (!HaveGroup || key != GroupKey) {
        HaveGroup = true;
        GroupKey = key;
        Skipped = key == EmptyKey;
        if (Skipped) return;
        ++Counts.Group;
      }
      if (Skipped || Counts.CountedIn[place] == Counts.Group) return;
      Counts.CountedIn[place] = Counts.Group;
      ++Counts.Records[place];
    }

   private:
    Tally& Counts;
    const std::uint64_t EmptyKey;
    std::uint64_t GroupKey = 0;
    bool HaveGroup = false, Skipped = false;
  };

  // Sets up each table's cursor on the range, the record before it read
  // for the order across the cut.
  bool Begin(std::size_t range, std::vector<Cursor>& cursors) {
    for (std::size_t t = 0; t < Tables.size(); ++t) {
      Table& table = *Tables[t];
      Cursor& cursor = cursors[t];
      cursor.Next = table.Firsts[range];
      cursor.End = table.Firsts[range + 1];
      if (cursor.Next > 0 && cursor.Next < cursor.End) {
        if (!table.KeyAt(cursor.Next - 1, cursor.LastKey)) return false;
        cursor.HaveLast = true;
      }
    }
    return true;
  }

  bool CountRange(std::size_t range, Tally& tally) {
    std::vector<Cursor> cursors(Tables.size());
    if (!Begin(range, cursors)) return false;
    RangeCounter counter(tally);
    if (Tables.size() == 1) return CountAlone(*Tables[0], cursors[0], tally.Pieces[0], counter);
    std::vector<std::uint32_t> places(Tables.size());
    for (std::size_t t = 0; t < Tables.size(); ++t) {
      Cursor& cursor = cursors[t];
      if (cursor.Next < cursor.End && !Load(*Tables[t], cursor, tally.Pieces[t], places[t])) return false;
    }
    for (;;) {
      // The least record of all the tables; among equal ones the first table's.
      std::size_t least = Tables.size();
      for (std::size_t t = 0; t < Tables.size(); ++t) {
        if (cursors[t].Next < cursors[t].End && (least == Tables.size() || cursors[t].Key < cursors[least].Key)) {
          least = t;
        }
      }
      if (least == Tables.size()) return true;
      Cursor& cursor = cursors[least];
      counter.Add(cursor.Key, places[least]);
      ++cursor.Next;
      if (cursor.Next < cursor.End && !Load(*Tables[least], cursor, tally.Pieces[least], places[least])) return false;
    }
  }

  // One table's range, a piece at a time, without the merge.
  bool CountAlone(Table& table, Cursor& cursor, std::vector<std::uint8_t>& piece, RangeCounter& counter) {
    std::uint64_t last = cursor.HaveLast ? cursor.LastKey : 0;
    while (cursor.Next < cursor.End) {
      const std::uint64_t count = std::min<std::uint64_t>(PieceRecords, cursor.End - cursor.Next);
      piece.resize(static_cast<std::size_t>(count * FileRecordSize));
      if (!table.ReadExactly(table.Start + cursor.Next * FileRecordSize, piece.data(), piece.size())) return false;
      const std::uint8_t* entry = piece.data();
      for (std::uint64_t i = 0; i < count; ++i, entry += FileRecordSize) {
        const FileRecord record = DecodeFileRecord(entry);
        const std::uint64_t key = StoredOrderOf(record.ContentHash);
        if (key < last || record.PackageIndex >= table.PackagesCount) return false;
        last = key;
        if ((cursor.Next + i) % SampleStride == 0) table.Sampled[(cursor.Next + i) / SampleStride] = key;
        counter.Add(key, table.Places[record.PackageIndex]);
      }
      cursor.Next += count;
    }
    return true;
  }

  // The tree's hashes `keys[first, end)` (sort keys, ascending), each
  // looked up in every table: the places of its records, each counted once.
  bool FindRun(const std::vector<std::uint64_t>& keys, std::size_t first, std::size_t end, Finding& finding) {
    finding.Found.assign(Places, 0);
    std::vector<FoundPiece> pieces(Tables.size());
    std::vector<std::uint32_t> places;
    for (std::size_t k = first; k < end; ++k) {
      places.clear();
      for (std::size_t t = 0; t < Tables.size(); ++t) {
        if (!PlacesOf(*Tables[t], pieces[t], keys[k], places)) return false;
      }
      if (places.empty()) continue;
      std::sort(places.begin(), places.end());
      places.erase(std::unique(places.begin(), places.end()), places.end());
      for (const std::uint32_t place : places) ++finding.Found[place];
      finding.Matched.push_back(k);
    }
    return true;
  }

  // Adds the places of the records of `key` in `table` to `places`. Every
  // record before the sampled one below `key` is below it too, so the
  // records from there on hold all of them.
  bool PlacesOf(Table& table, FoundPiece& piece, std::uint64_t key, std::vector<std::uint32_t>& places) {
    if (key == StoredOrderOf(EmptyFileContentHash())) return true;
    const auto above = static_cast<std::uint64_t>(std::lower_bound(table.Sampled.begin(), table.Sampled.end(), key) -
                                                  table.Sampled.begin());
    std::uint64_t index = std::max(above == 0 ? 0 : (above - 1) * SampleStride, piece.Resume);
    for (; index < table.Count; ++index) {
      if (index < piece.First || index >= piece.First + piece.Count) {
        piece.First = index;
        piece.Count = std::min<std::uint64_t>(FindRecords, table.Count - index);
        piece.Bytes.resize(static_cast<std::size_t>(piece.Count * FileRecordSize));
        if (!table.ReadExactly(table.Start + index * FileRecordSize, piece.Bytes.data(), piece.Bytes.size())) {
          return false;
        }
      }
      const FileRecord record =
          DecodeFileRecord(piece.Bytes.data() + static_cast<std::size_t>(index - piece.First) * FileRecordSize);
      const std::uint64_t at = StoredOrderOf(record.ContentHash);
      if (at > key) break;
      if (at < key) continue;
      if (record.PackageIndex >= table.PackagesCount) return false;
      places.push_back(table.Places[record.PackageIndex]);
    }
    piece.Resume = index;
    return true;
  }

  std::size_t Places = 0;
  std::vector<std::unique_ptr<Table>> Tables;
  std::vector<std::uint64_t> Bounds;  // each range's least key; the last entry unused
  std::vector<Tally> Tallies;         // one a counting thread
  std::atomic<std::size_t> NextRange{0};
  std::atomic<bool> Refused{false};
  // The counting threads, the last member, so that they end before the
  // state they use.
  std::vector<std::jthread> Counters;
};

// The databases' handles, opened on a thread of their own while the walk
// and the hashes start, each open being mostly waiting on the system (the
// key table is read whole); whatever needs them waits for them.
class DataBaseOpening {
 public:
  explicit DataBaseOpening(const std::vector<std::string>& names) : Opener([this, names] { OpenAll(names); }) {}
  DataBaseOpening(const DataBaseOpening&) = delete;
  DataBaseOpening& operator=(const DataBaseOpening&) = delete;

  // The handles, in the order of the names, once all have opened; null when
  // one did not, which Fault() then names.
  const std::vector<std::unique_ptr<OpenedDataBase>>* Wait() {
    if (Opener.joinable()) Opener.join();
    return Failure.empty() ? &DataBases : nullptr;
  }
  const std::string& Fault() const { return Failure; }

 private:
  // On a thread of its own, where an exception would end the process: one
  // is a fault of the first database not yet open.
  void OpenAll(const std::vector<std::string>& names) {
    try {
      OpenDataBases(names, DataBases, Failure);
    } catch (const std::exception& failure) {
      Failure = CannotUseDataBase(names[DataBases.size()], failure.what());
    }
  }

  std::vector<std::unique_ptr<OpenedDataBase>> DataBases;
  std::string Failure;
  // The last member: it is made once the state it fills is there.
  std::jthread Opener;
};

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
  return text;
}

int RunInventory(const InventoryOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  PackageJoin join;
  std::string error;
  if (!join.Open(options.DataBases, error)) {
    Complain("inventory: " + error);
    return ExitFailure;
  }
  // The handles open, and the packages' hashes are counted, while the tree
  // is walked.
  DataBaseOpening opening(options.DataBases);
  RecordCensus census;
  const bool counting = census.Start(options.DataBases, join.Union(), ThreadCount(options.Jobs));

  // The walk and the hashes, as scan takes them; the name keys answer for
  // the files that no record knows. Nothing is reported before every
  // database has opened.
  struct Unusable {};
  const auto dataBasesOpened = [&opening]() -> const std::vector<std::unique_ptr<OpenedDataBase>>& {
    if (const auto* opened = opening.Wait()) return *opened;
    throw Unusable{};
  };
  std::vector<TreeFile> files;
  FileCounts counts;
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(options.Quiet));
  std::uint64_t skipped = 0;
  try {
    skipped = ExamineTree(
        options.Paths, options.Walk.Options(), ThreadCount(options.Jobs), &progress,
        [&](const std::string& listed, const FileFacts& facts) {
          const auto& dataBases = dataBasesOpened();
          if (!facts.Readable) {
            ++counts.Unreadable;
            Complain(ShownName(listed) + ": " + facts.Error);
            return;
          }
          TreeFile file;
          file.Empty = facts.Hash == EmptyFileContentHash();
          file.HasHash = facts.Hash.has_value() && !file.Empty;
          file.Hash = facts.Hash.value_or(0);
          const auto size = static_cast<std::uint32_t>(facts.Size);
          file.NameKnown = std::any_of(dataBases.begin(), dataBases.end(), [&](const auto& dataBase) {
            return dataBase->KnowsName(facts.LibraryPath, size);
          });
          files.push_back(file);
        },
        [&](const std::string& shown, const std::string& reason) {
          dataBasesOpened();
          ++counts.Unreadable;
          Complain(ShownName(shown) + ": " + reason);
        });
    dataBasesOpened();
  } catch (const Unusable&) {
    progress.Clear();
    Complain("inventory: " + opening.Fault());
    return ExitFailure;
  }

  std::vector<std::uint64_t> found;
  for (const TreeFile& file : files) {
    if (file.HasHash) found.push_back(file.Hash);
  }
  std::sort(found.begin(), found.end(),
            [](std::uint64_t a, std::uint64_t b) { return StoredOrderOf(a) < StoredOrderOf(b); });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<bool> matched;
  if (!(counting && census.Finish(found, join.Counts(), matched)) && !join.Run(found, matched, error)) {
    Complain("inventory: " + error);
    return ExitFailure;
  }
  for (const TreeFile& file : files) {
    ++counts.Files;
    bool byContent = false;
    if (file.HasHash) {
      const auto at = std::lower_bound(found.begin(), found.end(), file.Hash, [](std::uint64_t a, std::uint64_t b) {
        return StoredOrderOf(a) < StoredOrderOf(b);
      });
      byContent = matched[static_cast<std::size_t>(at - found.begin())];
    }
    if (file.Empty) {
      ++counts.Empty;
    } else if (byContent) {
      ++counts.Content;
    } else if (file.NameKnown) {
      ++counts.Name;
    } else {
      ++counts.Unknown;
    }
  }

  std::vector<PackageCount>& packages = join.Counts();
  // By share, then name; those that cannot be assessed last, by name.
  std::sort(packages.begin(), packages.end(), [](const PackageCount& a, const PackageCount& b) {
    if (a.Assessable() != b.Assessable()) return a.Assessable();
    if (a.Share() != b.Share()) return a.Share() > b.Share();
    return a.Name < b.Name;
  });
  std::size_t present = 0, notAssessable = 0;
  const bool text = options.Format == OutputFormat::Text;
  // The page (--html) takes every package, as CSV and JSON give them.
  // Text gives the status only with --all, where not every row is present.
  const std::vector<Column> tableColumns{
      {"package", 0, ColumnKind::Name}, {"records", 0}, {"found", 0}, {"share", 0}, {"present", 0}, {"status", 0}};
  std::vector<Column> columns{{"share", 4}, {"found", 18}, {"package", 0, ColumnKind::Name}};
  if (text && options.All) columns.insert(columns.begin() + 2, Column{"status", 14});
  if (!text) columns = tableColumns;
  HtmlReport page("inventory");
  page.Columns(tableColumns);
  RowWriter rows(std::cout, options.Format, columns);
  for (const PackageCount& package : packages) {
    const PackageStatus status = StatusOf(package, options.MinShare);
    if (status == PackageStatus::Present) ++present;
    if (status == PackageStatus::NotAssessable) ++notAssessable;
    // A package without records has no share: null, never 0%.
    const RowValue share = package.Assessable() ? RowValue(package.Share()) : RowValue();
    const RowValue isPresent = package.Assessable() ? RowValue(status == PackageStatus::Present) : RowValue();
    const std::vector<RowValue> row{package.Name, package.Records, package.Found, share, isPresent, StatusName(status)};
    if (options.Html.Wanted()) page.Row(row);
    if (!text) {
      rows.Write(row);
      continue;
    }
    const std::string foundOf = std::to_string(package.Found) + " of " + std::to_string(package.Records);
    const RowValue shown = package.Assessable() ? RowValue(Percent(package.Share())) : RowValue();
    if (options.All) {
      rows.Write({shown, foundOf, StatusName(status), package.Name});
    } else if (status == PackageStatus::Present) {
      rows.Write({shown, foundOf, package.Name});
    }
  }
  if (!options.Quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::cerr << "quillon: inventory of " << CountOf(counts.Files + counts.Unreadable, "file", "files") << " in "
              << time << ": " << counts.Content << " known by content, " << counts.Name
              << " known by name and size only, " << counts.Unknown << " unknown, ";
    if (counts.Empty > 0) std::cerr << counts.Empty << " empty or of NUL bytes only (evidence of no package), ";
    std::cerr << counts.Unreadable << " could not be read; " << present << " of "
              << CountOf(packages.size(), "package", "packages") << " present (at least " << Percent(options.MinShare)
              << " of their records found)";
    if (notAssessable > 0) {
      std::cerr << ", " << notAssessable
                << " not assessable by content (no file record but the empty file's: their files are known by name "
                   "only)";
    }
    std::cerr << SkippedDirectoriesNote(skipped) << '\n';
  }
  page.Count("files", "files", counts.Files + counts.Unreadable);
  page.Count("content", "known by content", counts.Content);
  page.Count("name", "known by name and size only", counts.Name);
  page.Count("unknown", "unknown", counts.Unknown);
  page.Count("error", "could not be read", counts.Unreadable);
  page.Count("present", "packages present", present);
  page.Count("packages", "packages", packages.size());
  page.Set("min_share", options.MinShare);
  page.Set("databases", ShownNames(options.DataBases));
  if (!options.Html.Write("inventory", page)) return ExitFailure;
  if (counts.Unreadable > 0) return Finished(ExitFailure);
  return Finished(present > 0 ? ExitOk : ExitNo);
}

// The command line's inventory: like scan's, the first positional is the
// database unless -d gave one.
struct InventoryCommandLine {
  InventoryOptions Options;
  std::string First;
  std::vector<std::string> Rest;
  FileArguments Listed;
  FormatFlags Format;

  int Run() {
    if (!TakeDataBaseAndPaths("inventory", Options.DataBases, First, std::move(Rest), Listed, Options.Paths)) {
      return ExitFailure;
    }
    if (Options.Paths.empty()) {
      Complain("inventory: no path to look at: quillon inventory DB.kfix PATH... (--help for more)");
      return ExitFailure;
    }
    Options.Format = Format.Format();
    std::vector<std::string> inputs = Options.DataBases;
    inputs.insert(inputs.end(), Options.Paths.begin(), Options.Paths.end());
    if (!Options.Html.Check("inventory", inputs)) return ExitFailure;
    return RunInventory(Options);
  }
};

}  // namespace

void AddInventoryCommand(CommandLine& line) {
  auto state = std::make_shared<InventoryCommandLine>();
  CLI::App& inventory = line.Add("inventory", "Which packages of the databases the tree holds, and how completely",
                                 [state] { return state->Run(); });
  inventory.add_option("-d,--database", state->Options.DataBases, "A database to count packages of (repeatable)")
      ->option_text("DATABASE")
      ->allow_extra_args(false);
  inventory.add_option("DB", state->First, "The database, or the first PATH when -d is given")->type_name("");
  inventory.add_option("PATH", state->Rest, "Files and directories to look at")->type_name("");
  state->Listed.AddListOptionsTo(inventory);
  inventory
      .add_option("--min-share", state->Options.MinShare,
                  "The share of its records found that makes a package present (default 0.5)")
      ->option_text("SHARE")
      ->check(CLI::Range(0.0, 1.0));
  inventory.add_flag("--all", state->Options.All,
                     "List every package in text, with its status: present, partly-present (some of its records "
                     "found, fewer than --min-share), absent or not-assessable (no file record to find it by)");
  state->Format.AddTo(inventory, true);
  state->Options.Html.AddTo(inventory);
  inventory.add_option("-j,--jobs", state->Options.Jobs, "Threads (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  state->Options.Walk.AddTo(inventory);
  inventory.add_flag("-q,--quiet", state->Options.Quiet, "No summary");
}

}  // namespace quillon::tool
