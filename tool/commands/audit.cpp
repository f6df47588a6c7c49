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
// the lines on a thread of its own and parses them on the others, which
// also do the pass's work on each entry (see BaselinePass): the calling
// thread takes in only what the audit keeps, and writes the missing paths'
// rows made there. A baseline that is not a regular file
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

// What one pass over the baseline does with its entries. Each run of lines
// is parsed on one of the parsing threads, which gives every entry of the
// run to Visit there, with the number of its line (the same in every pass),
// to fold into the run's Summary: Visit must only read what is shared, and
// whatever it does not keep is freed on that thread. The calling thread
// then gives each run's Summary to Take, in the baseline's order.
template <typename Summary>
struct BaselinePass {
  std::function<void(BaselineEntry& entry, std::uint64_t line, Summary& summary)> Visit;
  std::function<void(Summary& summary)> Take;
};

// The lines of a run: as many as the parsing threads take at once, so
// that each run's hand-over costs little beside its parsing.
constexpr std::size_t RunLines = 256;

// The complaint of a line that is not an entry, where every pass makes it.
void ComplainOfLine(const std::string& shown, std::uint64_t line, const ListingError& failure) {
  Complain(shown + ": line " + std::to_string(line) + ": " + failure.Message);
}

// Reads the baseline's lines on one thread, parsing each as it comes.
template <typename Summary>
bool ReadBaselineAlone(LinePasses& listing, const std::string& shown, BaselineParser& parser,
                       const BaselinePass<Summary>& pass) {
  std::string line, error;
  Summary summary{};
  std::size_t inRun = 0;
  LineReader::Next next;
  while ((next = listing.ReadLine(line, error)) == LineReader::Next::Line) {
    BaselineLineResult parsed = parser.Parse(line);
    if (const auto* failure = std::get_if<ListingError>(&parsed)) {
      pass.Take(summary);
      ComplainOfLine(shown, listing.LinesRead(), *failure);
      return false;
    }
    if (auto* entry = std::get_if<BaselineEntry>(&parsed)) pass.Visit(*entry, listing.LinesRead(), summary);
    if (++inRun == RunLines) {
      pass.Take(summary);
      summary = Summary();
      inRun = 0;
    }
  }
  pass.Take(summary);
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
// What the parsing thread made of a run: its entries' Summary, and the
// first line that is not an entry, where the run stops.
template <typename Summary>
struct ParsedRun {
  Summary Of{};  // value-initialized: a run that visits nothing sums to nothing
  std::optional<std::pair<std::uint64_t, ListingError>> Failure;
};

// Thrown by the runs' consumer at a line that is not an entry: the pass
// stops there, and the lines after it are not read.
struct LineRefused {};

// Reads the baseline's lines on a thread of their own, parses runs of them
// on `threads` (OrderedMap) and hands the runs on in order: the same
// entries and the same first complaint as ReadBaselineAlone.
template <typename Summary>
bool ReadBaselineOnThreads(LinePasses& listing, const std::string& shown, BaselineParser& parser, unsigned threads,
                           const BaselinePass<Summary>& pass) {
  std::string readError;
  bool readFailed = false;
  BaselineParser reading = parser;  // the parser as the lines read so far leave it, on the reading thread
  // A deep window: the map's workers take a backlog, and this keeps one in
  // hand while the reading thread runs ahead.
  OrderedMap<LineRun, ParsedRun<Summary>> map(threads, std::size_t{32} * threads);
  map.Start([&](const typename OrderedMap<LineRun, ParsedRun<Summary>>::Feed& feed) {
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
  try {
    map.Run(
        [&pass](const LineRun& run, unsigned) {
          ParsedRun<Summary> parsed;
          const auto visit = [&](BaselineLineResult& result, std::uint64_t line) {
            if (auto* failure = std::get_if<ListingError>(&result)) {
              parsed.Failure.emplace(line, std::move(*failure));
              return false;
            }
            if (auto* entry = std::get_if<BaselineEntry>(&result)) pass.Visit(*entry, line, parsed.Of);
            return true;
          };
          if (run.Parsed) {
            BaselineLineResult result = *run.Parsed;
            visit(result, run.FirstLine);
            return parsed;
          }
          BaselineParser copy = run.Parser;
          std::size_t start = 0;
          for (std::size_t i = 0; i < run.Ends.size(); ++i) {
            BaselineLineResult result = copy.Parse(std::string_view(run.Text).substr(start, run.Ends[i] - start));
            start = run.Ends[i];
            if (!visit(result, run.FirstLine + i)) break;
          }
          return parsed;
        },
        [&](LineRun&, ParsedRun<Summary>& parsed) {
          pass.Take(parsed.Of);
          if (parsed.Failure) {
            ComplainOfLine(shown, parsed.Failure->first, parsed.Failure->second);
            throw LineRefused{};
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

// Starts a pass over the baseline and reads it run by run, parsing on
// `threads`; false, with the complaint made (file, line and reason), when
// it cannot be read or a line is not an entry. `parser` is where the pass
// ends: its form.
template <typename Summary>
bool ReadBaseline(LinePasses& listing, const std::string& shown, BaselineParser& parser, unsigned threads,
                  const BaselinePass<Summary>& pass) {
  std::string error;
  if (!listing.Begin(error)) {
    Complain("audit: cannot read listing " + shown + ": " + error);
    return false;
  }
  parser = BaselineParser();
  if (threads <= 1) return ReadBaselineAlone(listing, shown, parser, pass);
  return ReadBaselineOnThreads(listing, shown, parser, threads, pass);
}

template <typename Summary>
bool ReadBaseline(LinePasses& listing, const std::string& shown, unsigned threads, const BaselinePass<Summary>& pass) {
  BaselineParser parser;
  return ReadBaseline(listing, shown, parser, threads, pass);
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
    ToPage(file, verdict);
    Rows.WriteLine(Line(file, verdict));
  }

  // The row of a file now, or of a listed path that is missing (no
  // `file`), as Write writes it, its line end included; safe to make on
  // several threads at once, so that rows can be made where their values
  // are and written in order later (WriteLine).
  std::string Line(const AuditFile* file, const AuditVerdict& verdict) const {
    if (Format == OutputFormat::Text) {
      // Lines like a checksum listing's: a line that holds a name that needs
      // escaping starts with a backslash, and its names are escaped.
      MarkedLine line;
      line.Field(AuditClassName(verdict.Kind), StatusWidth).Field(file != nullptr ? file->Path : verdict.ListedPath);
      if (verdict.Kind == AuditClass::Moved) line.Between(" (listed as ").Field(verdict.ListedPath).Between(")");
      return line.Text() + '\n';
    }
    return Rows.Line(Values(file, verdict));
  }
  void WriteLine(const std::string& line) { Rows.WriteLine(line); }
  // The row on the page, where there is one: each row goes there in the
  // order the rows are written.
  bool Paged() const { return Page != nullptr; }
  void ToPage(const AuditFile* file, const AuditVerdict& verdict) {
    if (Page != nullptr) Page->Row(WithError(Values(file, verdict), RowValue()));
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
  static std::vector<RowValue> Values(const AuditFile* file, const AuditVerdict& verdict) {
    const auto hex = [](const std::optional<std::string>& value) { return value ? RowValue(*value) : RowValue(); };
    return {AuditClassName(verdict.Kind),
            file != nullptr ? RowValue(file->Path) : RowValue(),
            verdict.ListedPath.empty() ? RowValue() : RowValue(verdict.ListedPath),
            file != nullptr ? hex(EvidenceHex(file->Hash, file->Digests, verdict.By)) : RowValue(),
            hex(verdict.ListedValue),
            Named(verdict.By)};
  }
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
    const BaselinePass<std::vector<AuditFile>> load{
        [](BaselineEntry& entry, std::uint64_t, std::vector<AuditFile>& files) {
          files.push_back({std::move(entry.Path), entry.Hash, entry.Size, entry.Digests});
        },
        [&](std::vector<AuditFile>& files) { std::move(files.begin(), files.end(), std::back_inserter(now)); }};
    return ReadBaseline(listing, ShownInput(options.Paths.front()), ThreadCount(options.Jobs), load);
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
  const unsigned threads = ThreadCount(options.Jobs);
  // Each digest that some entry holds at its strongest.
  using Strongest = std::array<bool, 3>;
  Strongest strongest{};
  const BaselinePass<Strongest> survey{[](BaselineEntry& entry, std::uint64_t, Strongest& run) {
                                         if (entry.Digests.Sha256) {
                                           run[0] = true;
                                         } else if (entry.Digests.Sha1) {
                                           run[1] = true;
                                         } else if (entry.Digests.Md5) {
                                           run[2] = true;
                                         }
                                       },
                                       [&](Strongest& run) {
                                         for (std::size_t i = 0; i < run.size(); ++i) strongest[i] |= run[i];
                                       }};
  if (!ReadBaseline(regular ? *surveyPass : listing, shown, surveyed, threads, survey)) return ExitFailure;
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
  // The passes below look up each entry's file now on the parsing threads
  // and pass on only the entries that the audit takes in: most entries of
  // a long baseline are of paths that are gone, and are freed there.
  struct Listed {
    BaselineEntry Entry;
    std::uint64_t Line;
    std::size_t File;
  };
  struct ListedRun {
    std::uint64_t Entries = 0;
    std::vector<Listed> Taken;
  };
  const BaselinePass<ListedRun> settle{[&audit](BaselineEntry& entry, std::uint64_t line, ListedRun& run) {
                                         ++run.Entries;
                                         const std::size_t file = audit.FileOfPath(entry.Path);
                                         if (file < audit.Files()) run.Taken.push_back({std::move(entry), line, file});
                                       },
                                       [&](ListedRun& run) {
                                         counts.Listed += run.Entries;
                                         for (const Listed& listed : run.Taken) audit.Settle(listed.Entry, listed.File);
                                       }};
  if (!ReadBaseline(listing, shown, threads, settle)) return ExitFailure;
  audit.EndSettling();
  const BaselinePass<ListedRun> place{[&audit](BaselineEntry& entry, std::uint64_t line, ListedRun& run) {
                                        if (audit.MayPlace(entry)) {
                                          const std::size_t file = audit.FileOfPath(entry.Path);
                                          run.Taken.push_back({std::move(entry), line, file});
                                        }
                                      },
                                      [&](ListedRun& run) {
                                        for (const Listed& listed : run.Taken) {
                                          audit.Place(listed.Entry, listed.Line, listed.File);
                                        }
                                      }};
  if (!ReadBaseline(listing, shown, threads, place)) return ExitFailure;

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
  // The missing paths' rows are made on the parsing threads, and written
  // in order here (the page, where there is one, takes their verdicts).
  struct MissingRun {
    std::uint64_t Missing = 0;
    std::string Lines;
    std::vector<AuditVerdict> Verdicts;  // for the page
  };
  const BaselinePass<MissingRun> missing{[&audit, &rows](BaselineEntry& entry, std::uint64_t line, MissingRun& run) {
                                           auto verdict = audit.MissingOf(entry, line, audit.FileOfPath(entry.Path));
                                           if (!verdict) return;
                                           ++run.Missing;
                                           run.Lines += rows.Line(nullptr, *verdict);
                                           if (rows.Paged()) run.Verdicts.push_back(std::move(*verdict));
                                         },
                                         [&](MissingRun& run) {
                                           counts.Of[static_cast<std::size_t>(AuditClass::Missing)] += run.Missing;
                                           for (const AuditVerdict& verdict : run.Verdicts)
                                             rows.ToPage(nullptr, verdict);
                                           rows.WriteLine(run.Lines);
                                         }};
  if (!ReadBaseline(listing, shown, threads, missing)) return ExitFailure;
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
