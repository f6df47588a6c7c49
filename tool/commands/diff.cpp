// quillon diff: what changed from one database to another, found by reading
// both tables of each side as streams in their stored order.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/text_encoding.h"
#include "tool/core/text_format.h"
#include "tool/support/data_base_tables.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct DiffOptions {
  std::string Old;
  std::string New;
  OutputFormat Format = OutputFormat::Text;
};

// The package names of both sides, each once, in name order: a package is
// known by its place here, so that records compare by number.
struct PackageIds {
  std::vector<std::string> Names;
  std::vector<std::uint32_t> Old, New;  // each side's package index to its place

  PackageIds(const DataBaseTables& before, const DataBaseTables& now) {
    std::map<std::string, std::uint32_t> places;
    for (const auto* tables : {&before, &now}) {
      for (const auto& name : tables->PackageNames()) places.emplace(Utf16ToUtf8(name), 0);
    }
    for (auto& [name, place] : places) {
      place = static_cast<std::uint32_t>(Names.size());
      Names.push_back(name);
    }
    for (const auto& name : before.PackageNames()) Old.push_back(places.at(Utf16ToUtf8(name)));
    for (const auto& name : now.PackageNames()) New.push_back(places.at(Utf16ToUtf8(name)));
  }
};

// What a record of a content hash says: its package (its place in
// PackageIds) and tag.
struct Holding {
  std::uint32_t Package = 0;
  std::uint8_t Tag = 0;
  bool operator==(const Holding&) const = default;
};

struct PackageChanges {
  std::uint64_t Added = 0, Removed = 0, MovedIn = 0, MovedOut = 0, TagsChanged = 0;
  bool Touched = false;  // a record of the package changed
};

// Collects the changes, writing the full report's rows as they come and
// keeping the counts for the summary.
class ChangeReport {
 public:
  ChangeReport(OutputFormat format, const std::vector<std::string>& names)
      : Format(format),
        Rows(
            std::cout, format,
            {{"change", 0}, {"hash", 0}, {"package", 0}, {"tag", 0}, {"old_package", 0}, {"old_tag", 0}, {"count", 0}}),
        Names(names),
        Packages(names.size()) {}

  void PackageAdded(const std::string& name) {
    PackagesAdded.push_back(name);
    Row({"package-added", RowValue(), name});
  }
  void PackageRemoved(const std::string& name) {
    PackagesRemoved.push_back(name);
    Row({"package-removed", RowValue(), RowValue(), RowValue(), name});
  }
  // The rows of records are made only for the full report: the summary
  // needs the counts alone.
  void Added(std::uint64_t hash, const Holding& now) {
    ++Changed(now).Added;
    if (Listed()) Rows.Write({"added", Hex64(hash), Names[now.Package], now.Tag});
  }
  void Removed(std::uint64_t hash, const Holding& before) {
    ++Changed(before).Removed;
    if (Listed()) Rows.Write({"removed", Hex64(hash), RowValue(), RowValue(), Names[before.Package], before.Tag});
  }
  void Moved(std::uint64_t hash, const Holding& before, const Holding& now) {
    ++Changed(before).MovedOut;
    ++Changed(now).MovedIn;
    if (Listed()) {
      Rows.Write({"moved", Hex64(hash), Names[now.Package], now.Tag, Names[before.Package], before.Tag});
    }
  }
  void TagChanged(std::uint64_t hash, const Holding& before, const Holding& now) {
    ++Changed(now).TagsChanged;
    if (Listed()) {
      Rows.Write({"tag-changed", Hex64(hash), Names[now.Package], now.Tag, Names[before.Package], before.Tag});
    }
  }
  void NameKeys(std::uint64_t added, std::uint64_t removed) {
    KeysAdded = added;
    KeysRemoved = removed;
    if (added > 0) Row({"name-keys-added", RowValue(), RowValue(), RowValue(), RowValue(), RowValue(), added});
    if (removed > 0) Row({"name-keys-removed", RowValue(), RowValue(), RowValue(), RowValue(), RowValue(), removed});
  }

  bool Same() const { return Changes == 0; }

  // The short text summary, or the last JSON line.
  void Finish(const DiffOptions& options) const {
    if (Format == OutputFormat::Json) {
      OrderedJson summary;
      summary["old"] = options.Old;
      summary["new"] = options.New;
      summary["same"] = Same();
      summary["packages_added"] = PackagesAdded.size();
      summary["packages_removed"] = PackagesRemoved.size();
      std::uint64_t added = 0, removed = 0, moved = 0, tags = 0;
      for (const PackageChanges& changes : Packages) {
        added += changes.Added;
        removed += changes.Removed;
        moved += changes.MovedIn;
        tags += changes.TagsChanged;
      }
      summary["records_added"] = added;
      summary["records_removed"] = removed;
      summary["records_moved"] = moved;
      summary["tags_changed"] = tags;
      summary["name_keys_added"] = KeysAdded;
      summary["name_keys_removed"] = KeysRemoved;
      std::cout << JsonText(summary) << '\n';
      return;
    }
    if (Format != OutputFormat::Text) return;
    for (const std::string& name : PackagesAdded) std::cout << "package added: " << ShownName(name) << '\n';
    for (const std::string& name : PackagesRemoved) std::cout << "package removed: " << ShownName(name) << '\n';
    for (std::size_t i = 0; i < Packages.size(); ++i) {
      const PackageChanges& c = Packages[i];
      if (!c.Touched) continue;
      std::cout << ShownName(Names[i]) << ": " << c.Added << " records added, " << c.Removed << " removed, "
                << c.MovedIn << " moved in, " << c.MovedOut << " moved out, " << c.TagsChanged << " tags changed\n";
    }
    std::cout << "name keys: " << KeysAdded << " added, " << KeysRemoved << " removed\n";
    std::cout << ShownName(options.Old) << " and " << ShownName(options.New)
              << (Same() ? " hold the same content\n" : " differ\n");
  }

 private:
  using OrderedJson = nlohmann::ordered_json;

  void Row(const std::vector<RowValue>& values) {
    if (Listed()) Rows.Write(values);
  }

  PackageChanges& Changed(const Holding& holding) {
    PackageChanges& changes = Packages[holding.Package];
    changes.Touched = true;
    return changes;
  }

  // Counts a change; whether its row is to be written.
  bool Listed() {
    ++Changes;
    return Format != OutputFormat::Text;
  }

  OutputFormat Format;
  RowWriter Rows;
  std::uint64_t Changes = 0;
  std::vector<std::string> PackagesAdded, PackagesRemoved;
  const std::vector<std::string>& Names;
  std::vector<PackageChanges> Packages;  // by place in PackageIds
  std::uint64_t KeysAdded = 0, KeysRemoved = 0;
};

// The records of one content hash on both sides, compared: what both hold
// is unchanged; a package on both sides with another tag is a tag change;
// the rest pair up, in order, as moves; what is left was added or removed.
// `before` and `now` are the callers' buffers, used up here.
void CompareHash(std::uint64_t hash, std::vector<Holding>& before, std::vector<Holding>& now, ChangeReport& report) {
  for (auto it = before.begin(); it != before.end();) {
    const auto same = std::find(now.begin(), now.end(), *it);
    if (same == now.end()) {
      ++it;
      continue;
    }
    now.erase(same);
    it = before.erase(it);
  }
  for (auto it = before.begin(); it != before.end();) {
    const auto samePackage =
        std::find_if(now.begin(), now.end(), [&](const Holding& h) { return h.Package == it->Package; });
    if (samePackage == now.end()) {
      ++it;
      continue;
    }
    report.TagChanged(hash, *it, *samePackage);
    now.erase(samePackage);
    it = before.erase(it);
  }
  const std::size_t moves = std::min(before.size(), now.size());
  for (std::size_t i = 0; i < moves; ++i) report.Moved(hash, before[i], now[i]);
  for (std::size_t i = moves; i < before.size(); ++i) report.Removed(hash, before[i]);
  for (std::size_t i = moves; i < now.size(); ++i) report.Added(hash, now[i]);
}

// The records of one side, a content hash at a time.
class HashGroups {
 public:
  HashGroups(DataBaseTables& tables, const std::string& name, const std::vector<std::uint32_t>& places)
      : Tables(tables), Name(name), Places(places) {}

  // The next hash and its records; false at the end or with `error` set.
  bool Next(std::uint64_t& hash, std::vector<Holding>& holdings, std::string& error) {
    if (!Started) {
      Started = true;
      if (!Read(error)) return false;
    }
    holdings.clear();
    if (!Pending) return false;
    hash = Pending->ContentHash;
    while (Pending && Pending->ContentHash == hash) {
      holdings.push_back({Places[Pending->PackageIndex], Pending->Tag});
      if (!Read(error)) return false;
    }
    return true;
  }

  // Whether a group was there to take, for the side that reached its end.
  bool Ended() const { return Started && !Pending; }
  std::optional<std::uint64_t> PeekHash() const {
    return Pending ? std::optional<std::uint64_t>(Pending->ContentHash) : std::nullopt;
  }

  bool Prime(std::string& error) {
    Started = true;
    return Read(error);
  }

 private:
  bool Read(std::string& error) {
    FileRecord record;
    std::string reason;
    Pending.reset();
    if (Tables.NextFileRecord(record, reason)) Pending = record;
    if (reason.empty()) return true;
    error = Name + ": " + reason;
    return false;
  }

  DataBaseTables& Tables;
  const std::string& Name;
  const std::vector<std::uint32_t>& Places;
  std::optional<FileRecord> Pending;
  bool Started = false;
};

// Whether the stored bytes of hash `a` sort before those of `b`.
bool StoredBefore(std::uint64_t a, std::uint64_t b) { return StoredOrderOf(a) < StoredOrderOf(b); }

bool CompareRecords(DataBaseTables& before, DataBaseTables& now, const PackageIds& ids, const DiffOptions& options,
                    ChangeReport& report, std::string& error) {
  HashGroups old(before, options.Old, ids.Old), fresh(now, options.New, ids.New);
  if (!old.Prime(error) || !fresh.Prime(error)) return false;
  std::uint64_t hash = 0;
  std::vector<Holding> left, right;
  for (;;) {
    const auto a = old.PeekHash(), b = fresh.PeekHash();
    if (!a && !b) return true;
    left.clear();
    right.clear();
    if (a && (!b || *a == *b || StoredBefore(*a, *b))) {
      if (!old.Next(hash, left, error) && !error.empty()) return false;
    }
    if (b && (!a || *a == *b || StoredBefore(*b, *a))) {
      if (!fresh.Next(hash, right, error) && !error.empty()) return false;
    }
    CompareHash(hash, left, right, report);
  }
}

// The name keys added and removed, each key counted once.
bool CompareNameKeys(DataBaseTables& before, DataBaseTables& now, const DiffOptions& options, ChangeReport& report,
                     std::string& error) {
  struct Side {
    DataBaseTables& Tables;
    const std::string& Name;
    std::optional<StoredNameKey> Head;
    bool Advance(std::string& failure) {
      const std::optional<StoredNameKey> last = Head;
      StoredNameKey key;
      std::string reason;
      Head.reset();
      while (Tables.NextNameKey(key, reason)) {
        if (last && *last == key) continue;  // a key stored twice is one key
        Head = key;
        return true;
      }
      if (reason.empty()) return true;
      failure = Name + ": " + reason;
      return false;
    }
  } old{before, options.Old, std::nullopt}, fresh{now, options.New, std::nullopt};
  if (!old.Advance(error) || !fresh.Advance(error)) return false;
  std::uint64_t added = 0, removed = 0;
  while (old.Head || fresh.Head) {
    const bool takeOld = old.Head && (!fresh.Head || *old.Head <= *fresh.Head);
    const bool takeNew = fresh.Head && (!old.Head || *fresh.Head <= *old.Head);
    if (takeOld && !takeNew) ++removed;
    if (takeNew && !takeOld) ++added;
    if (takeOld && !old.Advance(error)) return false;
    if (takeNew && !fresh.Advance(error)) return false;
  }
  report.NameKeys(added, removed);
  return true;
}

int RunDiff(const DiffOptions& options) {
  DataBaseTables before, now;
  std::string error;
  for (auto [tables, name] : {std::pair{&before, &options.Old}, std::pair{&now, &options.New}}) {
    // Every entry is checked before anything is reported.
    if (!tables->Open(PathFromUtf8(*name), error) || !tables->CheckTables(error)) {
      Complain("diff: " + ShownName(*name) + " is refused: " + error);
      return ExitFailure;
    }
  }
  const PackageIds ids(before, now);
  ChangeReport report(options.Format, ids.Names);
  std::set<std::string> oldNames, newNames;
  for (const auto& name : before.PackageNames()) oldNames.insert(Utf16ToUtf8(name));
  for (const auto& name : now.PackageNames()) newNames.insert(Utf16ToUtf8(name));
  for (const std::string& name : newNames) {
    if (!oldNames.contains(name)) report.PackageAdded(name);
  }
  for (const std::string& name : oldNames) {
    if (!newNames.contains(name)) report.PackageRemoved(name);
  }
  if (!CompareRecords(before, now, ids, options, report, error) ||
      !CompareNameKeys(before, now, options, report, error)) {
    Complain("diff: " + error);
    return ExitFailure;
  }
  report.Finish(options);
  return Finished(report.Same() ? ExitOk : ExitNo);
}

}  // namespace

void AddDiffCommand(CommandLine& line) {
  auto options = std::make_shared<DiffOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& diff =
      line.Add("diff", "What changed from one database to another (exit 0: the same content)", [options, format] {
        options->Format = format->Format();
        return RunDiff(*options);
      });
  diff.add_option("OLD", options->Old, "The database before")->required();
  diff.add_option("NEW", options->New, "The database after")->required();
  format->AddTo(diff, true);
}

}  // namespace quillon::tool
