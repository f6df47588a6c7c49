// quillon audit: a tree, or a second listing, against a baseline made
// earlier (a listing of hash --listing, a hashdeep file or a checksum file,
// see BaselineParser): which files matched, moved, were modified, are new,
// have nothing to compare, and which listed paths are missing.
//
// The files now are held, as scan holds the tree; the baseline is read as a
// stream, four times: once to learn its form and the digests it holds (the
// tree is hashed with those, on the one open that also gives the content
// hash), then three times as TreeAudit reads it, so that a baseline of any
// length takes no more memory. With more than one thread, each pass reads
// the lines on a thread of its own and parses them on the others. A baseline that is not a regular file
// (standard input, a pipe, a FIFO) is read once, and copied to a temporary
// file as it is for the passes after the first (see LinePasses).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/commands/html_output.h"
#include "tool/core/audit.h"
#include "tool/core/baseline.h"
#include "tool/core/listing.h"
#include "tool/core/text_format.h"
#include "tool/support/argument_kind.h"
#include "tool/support/digest.h"
#include "tool/support/file_facts.h"
#include "tool/support/input_source.h"
#include "tool/support/ordered_map.h"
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
  WalkFlags Walk;
  bool OnlyChanges = false;
  bool Quiet = false;
  HtmlOutput Html;
};

// Takes each entry with its number and, where the pass is given the audit,
// the first file now under its path (TreeAudit::FileOfPath), found on the
// thread that parsed the entry; 0 without the audit.
using EntryVisitor = std::function<void(const BaselineEntry& entry, std::uint64_t sequence, std::size_t file)>;

std::size_t FileOf(const TreeAudit* audit, const BaselineEntry& entry) {
  return audit != nullptr ? audit->FileOfPath(entry.Path) : 0;
}

// The complaint of a line that is not an entry, where every pass makes it.
void ComplainOfLine(const std::string& shown, std::uint64_t line, const ListingError& failure) {
  Complain(shown + ": line " + std::to_string(line) + ": " + failure.Message);
}

// Reads the baseline's lines on one thread, parsing each as it comes.
bool ReadBaselineAlone(LinePasses& listing, const std::string& shown, BaselineParser& parser, const TreeAudit* audit,
                       const EntryVisitor& onEntry) {
  std::string line, error;
  std::uint64_t sequence = 0;
  LineReader::Next next;
  while ((next = listing.ReadLine(line, error)) == LineReader::Next::Line) {
    BaselineLineResult parsed = parser.Parse(line);
    if (const auto* failure = std::get_if<ListingError>(&parsed)) {
      ComplainOfLine(shown, listing.LinesRead(), *failure);
      return false;
    }
    if (const auto* entry = std::get_if<BaselineEntry>(&parsed)) onEntry(*entry, sequence++, FileOf(audit, *entry));
  }
  if (next == LineReader::Next::Failure) {
    Complain(shown + ": " + error);
    return false;
  }
  return true;
}

// A run of the baseline's lines, parsed apart from the others by a copy of
// the parser as the lines before them left it; a line that may change the
// parser (MayChangeWith) comes alone, parsed already by the reading thread.
struct LineRun {
  BaselineParser Parser;
  std::uint64_t FirstLine = 0;  // the number of the first line, from 1
  std::string Text;             // the lines back to back
  std::vector<std::size_t> Ends;
  std::optional<BaselineLineResult> Parsed;  // the one line's, when it may change the parser
};
struct ParsedRun {
  std::vector<BaselineLineResult> Lines;
  std::vector<std::size_t> Files;  // each entry's file (FileOf), by line
};

// Thrown by the entries' visitor at a line that is not an entry: the pass
// stops there, and the lines after it are not read.
struct LineRefused {};

// Reads the baseline's lines on a thread of their own, parses runs of them
// on `threads` (OrderedMap) and hands the entries on in order: the same
// entries and the same first complaint as ReadBaselineAlone.
bool ReadBaselineOnThreads(LinePasses& listing, const std::string& shown, BaselineParser& parser, unsigned threads,
                           const TreeAudit* audit, const EntryVisitor& onEntry) {
  // Short runs and a deep window: the map's workers take a backlog, and
  // this keeps one in hand while the reading thread runs ahead.
  constexpr std::size_t RunLines = 256;
  std::string readError;
  bool readFailed = false;
  BaselineParser reading = parser;  // the parser as the lines read so far leave it, on the reading thread
  OrderedMap<LineRun, ParsedRun> map(threads, std::size_t{32} * threads);
  map.Start([&](const OrderedMap<LineRun, ParsedRun>::Feed& feed) {
    std::string line;
    LineRun run;
    const auto hand = [&] {
      if (run.Ends.empty() && !run.Parsed) return true;
      run.Parser = reading;
      const bool wanted = feed(std::move(run));
      run = LineRun();
      return wanted;
    };
    LineReader::Next next;
    while ((next = listing.ReadLine(line, readError)) == LineReader::Next::Line) {
      if (reading.MayChangeWith(line)) {
        if (!hand()) return;
        run.FirstLine = listing.LinesRead();
        run.Parsed = reading.Parse(line);
        if (!hand()) return;
        continue;
      }
      if (run.Ends.empty()) run.FirstLine = listing.LinesRead();
      run.Text += line;
      run.Ends.push_back(run.Text.size());
      if (run.Ends.size() == RunLines && !hand()) return;
    }
    readFailed = next == LineReader::Next::Failure;
    hand();
  });
  std::uint64_t sequence = 0;
  try {
    map.Run(
        [audit](const LineRun& run, unsigned) {
          ParsedRun parsed;
          BaselineParser copy = run.Parser;
          std::size_t start = 0;
          for (std::size_t i = 0; i < std::max<std::size_t>(run.Ends.size(), run.Parsed ? 1 : 0); ++i) {
            parsed.Lines.push_back(
                run.Parsed ? *run.Parsed : copy.Parse(std::string_view(run.Text).substr(start, run.Ends[i] - start)));
            if (!run.Parsed) start = run.Ends[i];
            const auto* entry = std::get_if<BaselineEntry>(&parsed.Lines.back());
            parsed.Files.push_back(entry != nullptr ? FileOf(audit, *entry) : 0);
          }
          return parsed;
        },
        [&](LineRun& run, ParsedRun& parsed) {
          for (std::size_t i = 0; i < parsed.Lines.size(); ++i) {
            if (const auto* failure = std::get_if<ListingError>(&parsed.Lines[i])) {
              ComplainOfLine(shown, run.FirstLine + i, *failure);
              throw LineRefused{};
            }
            if (const auto* entry = std::get_if<BaselineEntry>(&parsed.Lines[i])) {
              onEntry(*entry, sequence++, parsed.Files[i]);
            }
          }
        },
        [](const MapProgress&) {});
  } catch (const LineRefused&) {
    return false;
  }
  if (readFailed) {
    Complain(shown + ": " + readError);
    return false;
  }
  parser = std::move(reading);
  return true;
}

// Starts a pass over the baseline and reads it entry by entry, parsing on
// `threads`; false, with the complaint made (file, line and reason), when
// it cannot be read or a line is not an entry. `parser` is where the pass
// ends: its form.
bool ReadBaseline(LinePasses& listing, const std::string& shown, BaselineParser& parser, unsigned threads,
                  const TreeAudit* audit, const EntryVisitor& onEntry) {
  std::string error;
  if (!listing.Begin(error)) {
    Complain("audit: cannot read listing " + shown + ": " + error);
    return false;
  }
  parser = BaselineParser();
  if (threads <= 1) return ReadBaselineAlone(listing, shown, parser, audit, onEntry);
  return ReadBaselineOnThreads(listing, shown, parser, threads, audit, onEntry);
}

bool ReadBaseline(LinePasses& listing, const std::string& shown, unsigned threads, const TreeAudit* audit,
                  const EntryVisitor& onEntry) {
  BaselineParser parser;
  return ReadBaseline(listing, shown, parser, threads, audit, onEntry);
}

// The digests the files now are given: for each entry of the baseline the
// strongest it holds, so that every entry is compared by its strongest.
std::vector<DigestAlgorithm> DigestsToCompare(const std::array<bool, 3>& strongest) {
  std::vector<DigestAlgorithm> digests;
  if (strongest[0]) digests.push_back(DigestAlgorithm::Sha256);
  if (strongest[1]) digests.push_back(DigestAlgorithm::Sha1);
  if (strongest[2]) digests.push_back(DigestAlgorithm::Md5);
  return digests;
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

// The columns of CSV and JSON; the page (--html) adds the reason a file
// could not be read.
const std::vector<Column> AuditColumns{
    {"status", 0}, {"path", 0, ColumnKind::Name}, {"listed_path", 0, ColumnKind::Name}, {"hash", 0}, {"listed_hash", 0},
    {"digest", 0}};

class AuditRows {
 public:
  // With `page`, every row goes to the page too.
  AuditRows(OutputFormat format, HtmlReport* page)
      : Format(format), Rows(std::cout, format, AuditColumns, '\n', RowFlush::ByCaller), Page(page) {
    if (Page == nullptr) return;
    std::vector<Column> columns = AuditColumns;
    columns.push_back({"error", 0});
    Page->Columns(std::move(columns));
  }

  void Write(const AuditFile* file, const AuditVerdict& verdict) {
    const std::string path = file != nullptr ? file->Path : verdict.ListedPath;
    const auto hex = [](const std::optional<std::string>& value) { return value ? RowValue(*value) : RowValue(); };
    const std::vector<RowValue> row{
        AuditClassName(verdict.Kind),
        file != nullptr ? RowValue(file->Path) : RowValue(),
        verdict.ListedPath.empty() ? RowValue() : RowValue(verdict.ListedPath),
        file != nullptr ? hex(EvidenceHex(file->Hash, file->Digests, verdict.By)) : RowValue(),
        hex(verdict.ListedValue),
        Named(verdict.By)};
    if (Page != nullptr) Page->Row(WithError(row, RowValue()));
    if (Format == OutputFormat::Text) {
      // Lines like a checksum listing's: a line that holds a name that needs
      // escaping starts with a backslash, and its names are escaped.
      MarkedLine line;
      line.Field(AuditClassName(verdict.Kind), StatusWidth).Field(path);
      if (verdict.Kind == AuditClass::Moved) line.Between(" (listed as ").Field(verdict.ListedPath).Between(")");
      std::cout << line.Text() << '\n';
      return;
    }
    Rows.Write(row);
  }

  // A file now that cannot be read: an error, whatever the listing says of
  // its path (`verdict` says where it is listed, if anywhere); text gives
  // the reason after the path, CSV and JSON leave it to standard error.
  void WriteUnreadable(const AuditFile& file, const AuditVerdict& verdict, const std::string& reason) {
    const char* status = "error";
    const std::vector<RowValue> row{status,
                                    RowValue(file.Path),
                                    verdict.ListedPath.empty() ? RowValue() : RowValue(verdict.ListedPath),
                                    RowValue(),
                                    verdict.ListedValue ? RowValue(*verdict.ListedValue) : RowValue(),
                                    Named(verdict.By)};
    if (Page != nullptr) Page->Row(WithError(row, reason));
    if (Format == OutputFormat::Text) {
      MarkedLine line;
      line.Field(status, StatusWidth).Field(file.Path).Between(" (" + EscapeForText(reason) + ")");
      std::cout << line.Text() << '\n';
      return;
    }
    Rows.Write(row);
  }

  void Flush() { std::cout.flush(); }

 private:
  static RowValue Named(Evidence by) { return by == Evidence::None ? RowValue() : RowValue(EvidenceName(by)); }
  // The page's row: the report's, and the reason a file could not be read.
  static std::vector<RowValue> WithError(std::vector<RowValue> row, RowValue error) {
    row.push_back(std::move(error));
    return row;
  }

  OutputFormat Format;
  RowWriter Rows;
  HtmlReport* Page;
};

// The files now: the tree walked and hashed as scan does, with `how`, or a
// listing read once. A file that cannot be read is among them, without a
// hash, so that its path is there now (never missing, never a moved file's
// old place), and is kept in `unreadable` with the reason. `skipped`: the
// directories the walk did not enter.
bool LoadNow(const AuditOptions& options, bool fromListing, const TreeExamination& how, std::vector<AuditFile>& now,
             UnreadableFiles& unreadable, AuditCounts& counts, std::uint64_t& skipped) {
  if (fromListing) {
    LinePasses listing(options.Paths.front(), MaxListingLineBytes, 1);
    return ReadBaseline(listing, ShownInput(options.Paths.front()), ThreadCount(options.Jobs), nullptr,
                        [&](const BaselineEntry& entry, std::uint64_t, std::size_t) {
                          now.push_back({entry.Path, entry.Hash, entry.Size, entry.Digests});
                        });
  }
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(options.Quiet));
  skipped = ExamineTree(
      options.Paths, options.Walk.Options(), ThreadCount(options.Jobs), &progress, how,
      [&](const std::string& listed, const FileFacts& facts) {
        if (!facts.Readable) {
          ++counts.Unreadable;
          Complain(ShownName(listed) + ": " + facts.Error);
          unreadable.emplace_back(now.size(), facts.Error);
          now.push_back({listed, std::nullopt, std::nullopt, {}});
          return;
        }
        AuditFile file{listed, facts.Hash, facts.Size, {}};
        file.Digests = ListedDigests(facts.Digests);
        now.push_back(std::move(file));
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

  // The baseline's form, and the digests its entries hold at their strongest.
  // A regular file is surveyed on an open of its own, closed before the
  // walk, so that the walk has every descriptor the listing is not holding;
  // anything else is read once, for every pass.
  const std::string shown = ShownInput(options.Listing);
  std::error_code regularFailure;
  const bool regular = options.Listing != "-" && fs::is_regular_file(PathFromUtf8(options.Listing), regularFailure);
  auto listingPasses = std::make_unique<LinePasses>(options.Listing, MaxListingLineBytes, regular ? 3 : 4);
  LinePasses& listing = *listingPasses;
  auto surveyPass = regular ? std::make_unique<LinePasses>(options.Listing, MaxListingLineBytes, 1) : nullptr;
  BaselineParser surveyed;
  std::array<bool, 3> strongest{};
  const unsigned threads = ThreadCount(options.Jobs);
  if (!ReadBaseline(regular ? *surveyPass : listing, shown, surveyed, threads, nullptr,
                    [&](const BaselineEntry& entry, std::uint64_t, std::size_t) {
                      if (entry.Digests.Sha256) {
                        strongest[0] = true;
                      } else if (entry.Digests.Sha1) {
                        strongest[1] = true;
                      } else if (entry.Digests.Md5) {
                        strongest[2] = true;
                      }
                    })) {
    return ExitFailure;
  }
  surveyPass.reset();
  TreeExamination how;
  how.Digests = DigestsToCompare(strongest);
  how.NamesAsGiven = !surveyed.NamesRelativeToRoots();

  AuditCounts counts;
  std::vector<AuditFile> now;
  UnreadableFiles unreadable;
  std::uint64_t skipped = 0;
  if (!LoadNow(options, fromListing, how, now, unreadable, counts, skipped)) return ExitFailure;
  TreeAudit audit(std::move(now));
  if (!ReadBaseline(listing, shown, threads, &audit, [&](const BaselineEntry& entry, std::uint64_t, std::size_t file) {
        audit.Settle(entry, file);
        ++counts.Listed;
      })) {
    return ExitFailure;
  }
  audit.EndSettling();
  if (!ReadBaseline(listing, shown, threads, &audit,
                    [&](const BaselineEntry& entry, std::uint64_t sequence, std::size_t file) {
                      audit.Place(entry, sequence, file);
                    })) {
    return ExitFailure;
  }

  HtmlReport page("audit");
  AuditRows rows(options.Format, options.Html.Wanted() ? &page : nullptr);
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
  if (!ReadBaseline(listing, shown, threads, &audit,
                    [&](const BaselineEntry& entry, std::uint64_t sequence, std::size_t file) {
                      if (const auto verdict = audit.MissingOf(entry, sequence, file)) {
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
    std::cerr << SkippedDirectoriesNote(skipped) << '\n';
  }
  if (!OutputWritten()) return ExitFailure;
  for (std::size_t kind = 0; kind < AuditClassCount; ++kind) {
    const char* name = AuditClassName(static_cast<AuditClass>(kind));
    page.Count(name, name, counts.Of[kind]);
  }
  page.Count("error", "could not be read", counts.Unreadable);
  page.Count("listed", "listed", counts.Listed);
  page.Set("listing", ShownName(options.Listing));
  page.Set("changed_only", options.OnlyChanges);
  if (!options.Html.Write("audit", page)) return ExitFailure;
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
        std::vector<std::string> inputs = options->Paths;
        inputs.push_back(options->Listing);
        if (!options->Html.Check("audit", inputs)) return ExitFailure;
        return RunAudit(*options);
      });
  audit
      .add_option("LISTING", options->Listing,
                  "The baseline made earlier: a listing (quillon hash --listing), a hashdeep file or a checksum "
                  "file (sha256sum, sha1sum, md5sum, their --tag, quillon hash), told from its content; - for "
                  "standard input")
      ->type_name("")
      ->required();
  audit
      .add_option("PATH", options->Paths,
                  "The paths it lists, given as they were when it was made (a listing made inside a directory with . "
                  "is audited there with .); or one other listing (a file, or -)")
      ->type_name("")
      ->required();
  audit.add_flag("--changed", options->OnlyChanges, "List only what did not match");
  format->AddTo(audit, true);
  options->Html.AddTo(audit);
  audit.add_option("-j,--jobs", options->Jobs, "Threads that hash (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  options->Walk.AddTo(audit);
  audit.add_flag("-q,--quiet", options->Quiet, "No summary");
}

}  // namespace quillon::tool
