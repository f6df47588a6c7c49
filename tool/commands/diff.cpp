// quillon diff: what changed from one database to another, found by reading
// both tables of each side as streams in their stored order.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/commands/html_output.h"
#include "tool/core/text_encoding.h"
#include "tool/core/text_format.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"
#include "tool/support/table_merge.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct DiffOptions {
  std::string Old;
  std::string New;
  OutputFormat Format = OutputFormat::Text;
  HtmlOutput Html;
};

// The package names of both sides, each once, in name order: a package is
// known by its place here, so that records compare by number.
struct PackageIds {
  std::vector<std::string> Names;
  std::vector<std::uint32_t> Places;  // the place of each package of the union
  std::vector<bool> Old, New;         // by place: whether the side has the package

  explicit PackageIds(const TableMerge& tables) {
    const PackageUnion& packages = tables.Packages();
    std::vector<std::string> united;
    for (const std::u16string& name : packages.Names()) united.push_back(Utf16ToUtf8(name));
    std::vector<std::uint32_t> order(united.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return united[a] < united[b]; });
    Places.resize(united.size());
    for (std::uint32_t place = 0; place < order.size(); ++place) {
      Places[order[place]] = place;
      Names.push_back(std::move(united[order[place]]));
    }
    Old.assign(Names.size(), false);
    New.assign(Names.size(), false);
    for (std::uint32_t place : packages.PlacesOf(0)) Old[Places[place]] = true;
    for (std::uint32_t place : packages.PlacesOf(1)) New[Places[place]] = true;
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
      const PackageChanges all = Totals();
      summary["records_added"] = all.Added;
      summary["records_removed"] = all.Removed;
      summary["records_moved"] = all.MovedIn;
      summary["tags_changed"] = all.TagsChanged;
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

  // The page (--html): the summary's counts, and a row for each package
  // added, removed or with a record changed.
  void AddTo(HtmlReport& page, const PackageIds& ids) const {
    const PackageChanges all = Totals();
    page.Count("packages_added", "packages added", PackagesAdded.size());
    page.Count("packages_removed", "packages removed", PackagesRemoved.size());
    page.Count("records_added", "records added", all.Added);
    page.Count("records_removed", "records removed", all.Removed);
    page.Count("records_moved", "records moved", all.MovedIn);
    page.Count("tags_changed", "tags changed", all.TagsChanged);
    page.Count("name_keys_added", "name keys added", KeysAdded);
    page.Count("name_keys_removed", "name keys removed", KeysRemoved);
    page.Columns({{"package", 0, ColumnKind::Name},
                  {"side", 0},
                  {"added", 0},
                  {"removed", 0},
                  {"moved_in", 0},
                  {"moved_out", 0},
                  {"tags_changed", 0}});
    for (std::size_t i = 0; i < Packages.size(); ++i) {
      const PackageChanges& c = Packages[i];
      const char* side = ids.Old[i] && ids.New[i] ? "both" : ids.New[i] ? "added" : "removed";
      if (c.Touched || !(ids.Old[i] && ids.New[i])) {
        page.Row({Names[i], side, c.Added, c.Removed, c.MovedIn, c.MovedOut, c.TagsChanged});
      }
    }
  }

 private:
  using OrderedJson = nlohmann::ordered_json;

  PackageChanges Totals() const {
    PackageChanges all;
    for (const PackageChanges& changes : Packages) {
      all.Added += changes.Added;
      all.Removed += changes.Removed;
      all.MovedIn += changes.MovedIn;
      all.MovedOut += changes.MovedOut;
      all.TagsChanged += changes.TagsChanged;
    }
    return all;
  }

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

// The records of one content hash on both sides, compared. Each side is
// taken as a set: a record stored twice says no more than once. What both
// hold is unchanged; a package on both sides with another tag is a tag
// change; the rest pair up, in order, as moves; what is left was added or
// removed. Every step is one pass with a table by package or by holding,
// so a hash held by many records costs what they number. `before` and
// `now` are the callers' buffers, used up here.
void CompareHash(std::uint64_t hash, std::vector<Holding>& before, std::vector<Holding>& now, ChangeReport& report) {
  if (before.size() <= 1 && now.size() <= 1) {
    // One record a side at most, the common case, without the tables.
    if (before.empty()) {
      if (!now.empty()) report.Added(hash, now[0]);
    } else if (now.empty()) {
      report.Removed(hash, before[0]);
    } else if (before[0] == now[0]) {
    } else if (before[0].Package == now[0].Package) {
      report.TagChanged(hash, before[0], now[0]);
    } else {
      report.Moved(hash, before[0], now[0]);
    }
    return;
  }
  const auto keyOf = [](const Holding& holding) { return (std::uint64_t{holding.Package} << 8) | holding.Tag; };
  // Each side's first record of each holding, in stored order, and where
  // each holding of `now` is.
  std::unordered_map<std::uint64_t, std::size_t> nowAt;
  std::size_t kept = 0;
  for (const Holding& holding : now) {
    if (nowAt.emplace(keyOf(holding), kept).second) now[kept++] = holding;
  }
  now.resize(kept);
  std::unordered_set<std::uint64_t> seen;
  kept = 0;
  for (const Holding& holding : before) {
    if (seen.insert(keyOf(holding)).second) before[kept++] = holding;
  }
  before.resize(kept);
  // What both hold.
  std::vector<bool> beforeLeft(before.size(), true), nowLeft(now.size(), true);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto same = nowAt.find(keyOf(before[i]));
    if (same == nowAt.end()) continue;
    beforeLeft[i] = false;
    nowLeft[same->second] = false;
  }
  // A package on both sides: each record of `before` takes the first of
  // `now` left in its package, as a list by package in stored order.
  constexpr std::size_t None = static_cast<std::size_t>(-1);
  std::unordered_map<std::uint32_t, std::size_t> firstInPackage;
  std::vector<std::size_t> nextInPackage(now.size(), None);
  for (std::size_t j = now.size(); j-- > 0;) {
    if (!nowLeft[j]) continue;
    const auto [at, added] = firstInPackage.emplace(now[j].Package, j);
    if (!added) {
      nextInPackage[j] = at->second;
      at->second = j;
    }
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!beforeLeft[i]) continue;
    const auto at = firstInPackage.find(before[i].Package);
    if (at == firstInPackage.end() || at->second == None) continue;
    const std::size_t j = at->second;
    at->second = nextInPackage[j];
    report.TagChanged(hash, before[i], now[j]);
    beforeLeft[i] = false;
    nowLeft[j] = false;
  }
  std::vector<Holding> removed, added;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (beforeLeft[i]) removed.push_back(before[i]);
  }
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (nowLeft[j]) added.push_back(now[j]);
  }
  const std::size_t moves = std::min(removed.size(), added.size());
  for (std::size_t i = 0; i < moves; ++i) report.Moved(hash, removed[i], added[i]);
  for (std::size_t i = moves; i < removed.size(); ++i) report.Removed(hash, removed[i]);
  for (std::size_t i = moves; i < added.size(); ++i) report.Added(hash, added[i]);
}

// The merged record tables of both sides, a content hash at a time.
bool CompareRecords(TableMerge& tables, const PackageIds& ids, ChangeReport& report, std::string& error) {
  std::vector<Holding> left, right;
  std::uint64_t hash = 0;
  MergedRecord record;
  bool any = false;
  for (;;) {
    const bool more = tables.NextFileRecord(record, error);
    if (!more && !error.empty()) return false;
    if (any && (!more || record.FirstOfHash)) {
      CompareHash(hash, left, right, report);
      left.clear();
      right.clear();
    }
    if (!more) return true;
    any = true;
    hash = record.Record.ContentHash;
    (record.Input == 0 ? left : right).push_back({ids.Places[record.Package], record.Record.Tag});
  }
}

// The name keys added and removed, each key counted once.
bool CompareNameKeys(TableMerge& tables, ChangeReport& report, std::string& error) {
  std::uint64_t added = 0, removed = 0;
  bool inOld = false, inNew = false;
  const auto count = [&] {
    if (inOld && !inNew) ++removed;
    if (inNew && !inOld) ++added;
    inOld = inNew = false;
  };
  MergedNameKey key;
  while (tables.NextNameKey(key, error)) {
    if (key.FirstOfKey) count();
    (key.Input == 0 ? inOld : inNew) = true;
  }
  if (!error.empty()) return false;
  count();
  report.NameKeys(added, removed);
  return true;
}

int RunDiff(const DiffOptions& options) {
  TableMerge tables;
  std::string error;
  // Every entry is checked before anything is reported; the progress line
  // goes before the first row.
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(false));
  tables.ShowProgress(&progress, "entries checked");
  if (!tables.Open({options.Old, options.New}, error) || !tables.CheckTables(error)) {
    progress.Clear();
    Complain("diff: " + error);
    return ExitFailure;
  }
  tables.ShowProgress(nullptr, "");
  const PackageIds ids(tables);
  ChangeReport report(options.Format, ids.Names);
  for (std::size_t place = 0; place < ids.Names.size(); ++place) {
    if (ids.New[place] && !ids.Old[place]) report.PackageAdded(ids.Names[place]);
  }
  for (std::size_t place = 0; place < ids.Names.size(); ++place) {
    if (ids.Old[place] && !ids.New[place]) report.PackageRemoved(ids.Names[place]);
  }
  if (!CompareRecords(tables, ids, report, error) || !CompareNameKeys(tables, report, error)) {
    Complain("diff: " + error);
    return ExitFailure;
  }
  report.Finish(options);
  HtmlReport page("diff");
  report.AddTo(page, ids);
  page.Set("old", ShownName(options.Old));
  page.Set("new", ShownName(options.New));
  if (!options.Html.Write("diff", page)) return ExitFailure;
  return Finished(report.Same() ? ExitOk : ExitNo);
}

}  // namespace

void AddDiffCommand(CommandLine& line) {
  auto options = std::make_shared<DiffOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& diff =
      line.Add("diff", "What changed from one database to another (exit 0: the same content)", [options, format] {
        options->Format = format->Format();
        if (!options->Html.Check("diff", {options->Old, options->New})) return ExitFailure;
        return RunDiff(*options);
      });
  diff.add_option("OLD", options->Old, "The database before")->required();
  diff.add_option("NEW", options->New, "The database after")->required();
  format->AddTo(diff, true);
  options->Html.AddTo(diff);
}

}  // namespace quillon::tool
