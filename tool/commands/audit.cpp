// quillon audit: a tree, or a second listing, against a listing made
// earlier with hash --listing: which files matched, moved, were modified,
// are new, have no hash now, and which listed paths are missing.
//
// The files now are held, as scan holds the tree; the listing is read as a
// stream, three times (see TreeAudit), so that a listing of any length
// takes no more memory. A listing that is not a regular file (standard
// input, a pipe, a FIFO) is read once, and copied to a temporary file as it
// is for the passes after the first (see LinePasses).
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/audit.h"
#include "tool/core/listing.h"
#include "tool/core/text_format.h"
#include "tool/support/argument_kind.h"
#include "tool/support/file_facts.h"
#include "tool/support/input_source.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct AuditOptions {
  std::string Listing;
  std::vector<std::string> Paths;  // the tree, or one other listing
  OutputFormat Format = OutputFormat::Text;
  unsigned Jobs = 0;
  bool FollowSymlinks = false;
  bool OnlyChanges = false;
  bool Quiet = false;
};

// Starts a pass over the listing and reads it entry by entry; false, with
// the complaint made (file, line and reason), when it cannot be read or a
// line is not an entry.
bool ReadListing(LinePasses& listing, const std::string& shown,
                 const std::function<void(const ListingEntry& entry, std::uint64_t sequence)>& onEntry) {
  std::string line, error;
  if (!listing.Begin(error)) {
    Complain("audit: cannot read listing " + shown + ": " + error);
    return false;
  }
  std::uint64_t sequence = 0;
  LineReader::Next next;
  while ((next = listing.ReadLine(line, error)) == LineReader::Next::Line) {
    ListingLineResult parsed = ParseListingLine(line);
    if (const auto* failure = std::get_if<ListingError>(&parsed)) {
      Complain(shown + ": line " + std::to_string(listing.LinesRead()) + ": " + failure->Message);
      return false;
    }
    if (const auto* entry = std::get_if<ListingEntry>(&parsed)) onEntry(*entry, sequence++);
  }
  if (next == LineReader::Next::Failure) {
    Complain(shown + ": " + error);
    return false;
  }
  return true;
}

struct AuditCounts {
  std::array<std::uint64_t, AuditClassCount> Of{};
  std::uint64_t Listed = 0, Unreadable = 0;
};

// The files now that cannot be read, by their place among the files now,
// in that order, with the reason of each.
using UnreadableFiles = std::vector<std::pair<std::size_t, std::string>>;

// Text lines: the status, padded to this width, then the path.
constexpr std::size_t StatusWidth = 9;

class AuditRows {
 public:
  explicit AuditRows(OutputFormat format)
      : Format(format),
        Rows(std::cout, format,
             {{"status", 0},
              {"path", 0, ColumnKind::Name},
              {"listed_path", 0, ColumnKind::Name},
              {"hash", 0},
              {"listed_hash", 0}},
             '\n', RowFlush::ByCaller) {}

  void Write(const AuditFile* file, const AuditVerdict& verdict) {
    const std::string path = file != nullptr ? file->Path : verdict.ListedPath;
    if (Format == OutputFormat::Text) {
      // Lines like a checksum listing's: a line that holds a name that needs
      // escaping starts with a backslash, and its names are escaped.
      MarkedLine line;
      line.Field(AuditClassName(verdict.Kind), StatusWidth).Field(path);
      if (verdict.Kind == AuditClass::Moved) line.Between(" (listed as ").Field(verdict.ListedPath).Between(")");
      std::cout << line.Text() << '\n';
      return;
    }
    const auto hex = [](const std::optional<std::uint64_t>& hash) {
      return hash ? RowValue(Hex64(*hash)) : RowValue();
    };
    Rows.Write({AuditClassName(verdict.Kind), file != nullptr ? RowValue(file->Path) : RowValue(),
                verdict.ListedPath.empty() ? RowValue() : RowValue(verdict.ListedPath),
                file != nullptr ? hex(file->Hash) : RowValue(), hex(verdict.ListedHash)});
  }

  // A file now that cannot be read: an error, whatever the listing says of
  // its path (`verdict` says where it is listed, if anywhere); text gives
  // the reason after the path, CSV and JSON leave it to standard error.
  void WriteUnreadable(const AuditFile& file, const AuditVerdict& verdict, const std::string& reason) {
    const char* status = "error";
    if (Format == OutputFormat::Text) {
      MarkedLine line;
      line.Field(status, StatusWidth).Field(file.Path).Between(" (" + EscapeForText(reason) + ")");
      std::cout << line.Text() << '\n';
      return;
    }
    const auto hex = [](const std::optional<std::uint64_t>& hash) {
      return hash ? RowValue(Hex64(*hash)) : RowValue();
    };
    Rows.Write({status, RowValue(file.Path), verdict.ListedPath.empty() ? RowValue() : RowValue(verdict.ListedPath),
                RowValue(), hex(verdict.ListedHash)});
  }

  void Flush() { std::cout.flush(); }

 private:
  OutputFormat Format;
  RowWriter Rows;
};

// The files now: the tree walked and hashed as scan does, or a listing
// read once. A file that cannot be read is among them, without a hash, so
// that its path is there now (never missing, never a moved file's old
// place), and is kept in `unreadable` with the reason.
bool LoadNow(const AuditOptions& options, bool fromListing, std::vector<AuditFile>& now, UnreadableFiles& unreadable,
             AuditCounts& counts) {
  if (fromListing) {
    LinePasses listing(options.Paths.front(), MaxListingLineBytes, 1);
    return ReadListing(listing, ShownInput(options.Paths.front()), [&](const ListingEntry& entry, std::uint64_t) {
      now.push_back({entry.Path, entry.Hash, entry.Size});
    });
  }
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(options.Quiet));
  LearnTree(
      options.Paths, options.FollowSymlinks, ThreadCount(options.Jobs), &progress,
      [&](const std::string& listed, const FileFacts& facts) {
        if (!facts.Readable) {
          ++counts.Unreadable;
          Complain(ShownName(listed) + ": " + facts.Error);
          unreadable.emplace_back(now.size(), facts.Error);
          now.push_back({listed, std::nullopt, 0});
          return;
        }
        now.push_back({listed, facts.Hash, facts.Size});
      },
      [&](const std::string& shown, const std::string& reason) {
        ++counts.Unreadable;
        Complain(ShownName(shown) + ": " + reason);
      });
  return true;
}

int RunAudit(const AuditOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  // A database given where a listing or a tree goes: scan is the command
  // that compares a tree with a database.
  std::vector<std::string> given{options.Listing};
  given.insert(given.end(), options.Paths.begin(), options.Paths.end());
  for (const std::string& name : given) {
    if (name == "-" || KindOfArgument(PathFromUtf8(name)) != ArgumentKind::DataBase) continue;
    Complain("audit: " + ShownName(name) +
             " looks like a database: audit compares with a listing (quillon hash --listing writes one); to check a "
             "tree against a database: quillon scan DB.kfix PATH...");
    return ExitFailure;
  }
  // One other listing, not a tree: a second argument that is a file, or
  // gives its bytes once (standard input, a pipe, a FIFO).
  std::error_code failure;
  const fs::path other = PathFromUtf8(options.Paths.front());
  const bool fromListing =
      options.Paths.size() == 1 &&
      (options.Paths.front() == "-" || fs::is_regular_file(other, failure) || fs::is_fifo(other, failure));
  StandardInputUses uses;
  uses.Add(options.Listing, "the listing");
  if (fromListing) uses.Add(options.Paths.front(), "the other listing");
  std::string error;
  if (!uses.Check(error)) {
    Complain("audit: " + error);
    return ExitFailure;
  }

  AuditCounts counts;
  std::vector<AuditFile> now;
  UnreadableFiles unreadable;
  if (!LoadNow(options, fromListing, now, unreadable, counts)) return ExitFailure;
  TreeAudit audit(std::move(now));
  const std::string shown = ShownInput(options.Listing);
  LinePasses listing(options.Listing, MaxListingLineBytes, 3);
  if (!ReadListing(listing, shown, [&](const ListingEntry& entry, std::uint64_t) {
        audit.Settle(entry);
        ++counts.Listed;
      })) {
    return ExitFailure;
  }
  audit.EndSettling();
  if (!ReadListing(listing, shown,
                   [&](const ListingEntry& entry, std::uint64_t sequence) { audit.Place(entry, sequence); })) {
    return ExitFailure;
  }

  AuditRows rows(options.Format);
  auto nextUnreadable = unreadable.begin();
  for (std::size_t i = 0; i < audit.Files(); ++i) {
    const AuditVerdict verdict = audit.VerdictOf(i);
    if (nextUnreadable != unreadable.end() && nextUnreadable->first == i) {
      rows.WriteUnreadable(audit.File(i), verdict, nextUnreadable->second);
      ++nextUnreadable;
      continue;
    }
    ++counts.Of[static_cast<std::size_t>(verdict.Kind)];
    if (!(options.OnlyChanges && verdict.Kind == AuditClass::Matched)) rows.Write(&audit.File(i), verdict);
  }
  if (!ReadListing(listing, shown, [&](const ListingEntry& entry, std::uint64_t sequence) {
        if (const auto verdict = audit.MissingOf(entry, sequence)) {
          ++counts.Of[static_cast<std::size_t>(AuditClass::Missing)];
          rows.Write(nullptr, *verdict);
        }
      })) {
    return ExitFailure;
  }
  rows.Flush();

  if (!options.Quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    const std::size_t files = audit.Files() - unreadable.size();
    std::cerr << "quillon: audit of " << CountOf(files, "file", "files") << " against " << counts.Listed
              << " listed in " << time << ":";
    const char* separator = " ";
    for (std::size_t kind = 0; kind < AuditClassCount; ++kind) {
      std::cerr << separator << counts.Of[kind] << ' ' << AuditClassName(static_cast<AuditClass>(kind));
      separator = ", ";
    }
    if (counts.Unreadable > 0) std::cerr << "; " << counts.Unreadable << " could not be read";
    std::cerr << '\n';
  }
  if (!std::cout) {
    Complain("audit: cannot write the report");
    return ExitFailure;
  }
  if (counts.Unreadable > 0) return ExitFailure;
  const bool allMatched = counts.Of[static_cast<std::size_t>(AuditClass::Matched)] == audit.Files() &&
                          counts.Of[static_cast<std::size_t>(AuditClass::Missing)] == 0;
  return allMatched ? ExitOk : ExitNo;
}

}  // namespace

void AddAuditCommand(CommandLine& line) {
  auto options = std::make_shared<AuditOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& audit =
      line.Add("audit", "Compare a tree, or another listing, with a listing made earlier", [options, format] {
        options->Format = format->Format();
        return RunAudit(*options);
      });
  audit
      .add_option("LISTING", options->Listing,
                  "The listing made earlier (quillon hash --listing), - for standard input")
      ->type_name("")
      ->required();
  audit
      .add_option("PATH", options->Paths,
                  "The directories it lists, as given to hash --listing; or one other listing (a file, or -)")
      ->type_name("")
      ->required();
  audit.add_flag("--changed", options->OnlyChanges, "List only what did not match");
  format->AddTo(audit, true);
  audit.add_option("-j,--jobs", options->Jobs, "Threads that hash (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  audit.add_flag("-L,--follow-symlinks", options->FollowSymlinks, "Follow symbolic links inside directories");
  audit.add_flag("-q,--quiet", options->Quiet, "No summary");
}

}  // namespace quillon::tool
