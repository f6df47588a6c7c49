// quillon audit: a tree, or a second listing, against a listing made
// earlier with hash --listing: which files matched, moved, were modified,
// are new, have no hash now, and which listed paths are missing.
//
// The files now are held, as scan holds the tree; the listing is read as a
// stream, three times (see TreeAudit), so that a listing of any length
// takes no more memory. A listing on standard input is first copied to a
// temporary file so that it can be read again.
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
#include "tool/support/file_arguments.h"
#include "tool/support/file_bytes.h"
#include "tool/support/file_facts.h"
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

std::string ShownSource(const std::string& pathOrDash) {
  return pathOrDash == "-" ? "standard input" : ShownName(pathOrDash);
}

// Reads the listing at `path` entry by entry; false, with the complaint
// made (file, line and reason), when it cannot be read or a line is not an
// entry.
bool ReadListing(const std::string& path, const std::string& shown,
                 const std::function<void(const ListingEntry& entry, std::uint64_t sequence)>& onEntry) {
  LineReader reader(MaxListingLineBytes);
  std::string line, error;
  if (!reader.Open(path, error)) {
    Complain("audit: cannot read listing " + shown + ": " + error);
    return false;
  }
  std::uint64_t sequence = 0;
  LineReader::Next next;
  while ((next = reader.ReadLine(line, error)) == LineReader::Next::Line) {
    ListingLineResult parsed = ParseListingLine(line);
    if (const auto* failure = std::get_if<ListingError>(&parsed)) {
      Complain(shown + ": line " + std::to_string(reader.LinesRead()) + ": " + failure->Message);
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

  void Flush() { std::cout.flush(); }

 private:
  OutputFormat Format;
  RowWriter Rows;
};

// The files now: the tree walked and hashed as scan does, or a listing.
bool LoadNow(const AuditOptions& options, bool fromListing, std::vector<AuditFile>& now, AuditCounts& counts) {
  if (fromListing) {
    return ReadListing(options.Paths.front(), ShownSource(options.Paths.front()),
                       [&](const ListingEntry& entry, std::uint64_t) {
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
  // One other listing, not a tree: a second argument that is a file.
  std::error_code failure;
  const bool fromListing =
      options.Paths.size() == 1 &&
      (options.Paths.front() == "-" || fs::is_regular_file(PathFromUtf8(options.Paths.front()), failure));
  if (fromListing && options.Listing == "-" && options.Paths.front() == "-") {
    Complain("audit: only one of the listings can be standard input");
    return ExitFailure;
  }
  // The listing is read three times: standard input goes to a file first.
  SpooledInput spooled;
  std::string listing = options.Listing;
  if (listing == "-") {
    std::string error;
    if (!spooled.Spool(error)) {
      Complain("audit: cannot read listing standard input: " + error);
      return ExitFailure;
    }
    listing = DisplayPath(spooled.Path());
  }
  const std::string shown = ShownSource(options.Listing);

  AuditCounts counts;
  std::vector<AuditFile> now;
  if (!LoadNow(options, fromListing, now, counts)) return ExitFailure;
  TreeAudit audit(std::move(now));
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
  for (std::size_t i = 0; i < audit.Files(); ++i) {
    const AuditVerdict verdict = audit.VerdictOf(i);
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
    std::cerr << "quillon: audit of " << CountOf(audit.Files(), "file", "files") << " against " << counts.Listed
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
