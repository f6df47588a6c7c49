// quillon inventory: which packages of the databases a tree holds, and how
// completely, from the content hashes of its files.
//
// The tree's files are walked and hashed as scan does; their distinct
// hashes, sorted in the record table's order, are then joined with the
// record tables of every database, each read once as a stream. Memory grows
// with the tree's files and the packages, not with the records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

 private:
  TableMerge Tables;
  std::vector<PackageCount> Packages;  // by place in the package union
};

std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
  return text;
}

int RunInventory(const InventoryOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  PackageJoin join;
  std::vector<std::unique_ptr<OpenedDataBase>> dataBases;
  std::string error;
  if (!join.Open(options.DataBases, error)) {
    Complain("inventory: " + error);
    return ExitFailure;
  }
  for (const std::string& name : options.DataBases) {
    auto dataBase = std::make_unique<OpenedDataBase>();
    if (!dataBase->Open(PathFromUtf8(name), error)) {
      Complain("inventory: " + CannotUseDataBase(name, error));
      return ExitFailure;
    }
    dataBases.push_back(std::move(dataBase));
  }

  // The walk and the hashes, as scan takes them; the name keys answer for
  // the files that no record knows.
  std::vector<TreeFile> files;
  FileCounts counts;
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(options.Quiet));
  const std::uint64_t skipped = ExamineTree(
      options.Paths, options.Walk.Options(), ThreadCount(options.Jobs), &progress,
      [&](const std::string& listed, const FileFacts& facts) {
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
        ++counts.Unreadable;
        Complain(ShownName(shown) + ": " + reason);
      });

  std::vector<std::uint64_t> found;
  for (const TreeFile& file : files) {
    if (file.HasHash) found.push_back(file.Hash);
  }
  std::sort(found.begin(), found.end(),
            [](std::uint64_t a, std::uint64_t b) { return StoredOrderOf(a) < StoredOrderOf(b); });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<bool> matched;
  if (!join.Run(found, matched, error)) {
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
