// quillon scan: which files of a tree do the databases know?
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/commands/html_output.h"
#include "tool/core/text_format.h"
#include "tool/support/digest.h"
#include "tool/support/disk_image.h"
#include "tool/support/file_arguments.h"
#include "tool/support/file_facts.h"
#include "tool/support/image_files.h"
#include "tool/support/library.h"
#include "tool/support/ordered_map.h"
#include "tool/support/progress_line.h"
#include "tool/support/scanner.h"
#include "tool/support/walk_source.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

enum class ScanFilter { All, Known, Unknown };

struct ScanOptions {
  std::vector<std::string> DataBases;
  std::vector<std::string> Paths;
  std::vector<std::string> Images;
  ImageChoice Choice;
  ScanFilter Filter = ScanFilter::All;
  OutputFormat Format = OutputFormat::Text;
  unsigned Jobs = 0;  // 0: one a core
  WalkFlags Walk;
  bool Quiet = false;
  bool Zero = false;
  HtmlOutput Html;
  bool Size = false;                     // a size column
  std::vector<DigestAlgorithm> Digests;  // a column for each, in this order
  bool PathsOnly = false;                // each selected row is its path alone
};

constexpr std::size_t MaxPackageColumn = 32;

struct ScanCounts {
  std::size_t Content = 0, Name = 0, Unknown = 0, Unreadable = 0, NotWalked = 0, Listed = 0;
};

bool Selected(ScanFilter filter, Verdict kind) {
  switch (filter) {
    case ScanFilter::All: return true;
    case ScanFilter::Known: return kind == Verdict::Content || kind == Verdict::Name;
    case ScanFilter::Unknown: return kind == Verdict::Unknown;
  }
  return true;
}

// Wide enough for every package name of the databases, so that text
// columns line up without waiting for the last row.
std::size_t PackageColumnWidth(const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases) {
  std::size_t width = 7;
  for (const auto& dataBase : dataBases) {
    const std::uint32_t count = dataBase->PackagesCount();
    for (std::uint32_t i = 0; i < count && width < MaxPackageColumn; ++i) {
      if (const auto name = dataBase->PackageName(i)) width = std::max(width, name->size());
    }
  }
  return std::min(width, MaxPackageColumn);
}

// The columns of a scan's rows. Text: status, tag, package, the size
// (--size) and the digests (--digest), the path, and the error as a note.
// CSV and JSON: path, status, tag, package, database, error; with images
// the parts of an image's path and whether the file was deleted; the size
// (--size, and always with images); with images the file's metadata
// address (its inode or MFT entry, as icat takes it); the digests.
struct ScanLayout {
  OutputFormat Format = OutputFormat::Text;
  std::size_t PackageWidth = 0;
  bool Images = false;
  bool Size = false;
  std::vector<DigestAlgorithm> Digests;

  bool SizeColumn() const { return Size || (Images && Format != OutputFormat::Text); }

  std::vector<Column> Columns() const {
    const bool text = Format == OutputFormat::Text;
    std::vector<Column> columns;
    if (text) {
      columns = {{"status", 7}, {"tag", 3}, {"package", PackageWidth, ColumnKind::Name}};
    } else {
      columns = {{"path", 0, ColumnKind::Name},     {"status", 0}, {"tag", 0}, {"package", 0, ColumnKind::Name},
                 {"database", 0, ColumnKind::Name}, {"error", 0}};
      if (Images) {
        columns.insert(
            columns.end(),
            {{"image", 0, ColumnKind::Name}, {"partition", 0}, {"image_path", 0, ColumnKind::Name}, {"deleted", 0}});
      }
    }
    if (SizeColumn()) columns.push_back({"size", text ? SizeWidth : 0});
    if (Images && !text) columns.push_back({"address", 0});
    for (const DigestAlgorithm algorithm : Digests) {
      columns.push_back({std::string(DigestName(algorithm)), text ? 2 * DigestLength(algorithm) : 0});
    }
    if (text) columns.insert(columns.end(), {{"path", 0, ColumnKind::Name}, {"error", 0, ColumnKind::Note}});
    return columns;
  }

  std::vector<RowValue> Row(const WalkEntry& entry, const std::string& path, const FileVerdict& verdict,
                            const std::vector<std::unique_ptr<OpenedDataBase>>& dataBases) const {
    const bool text = Format == OutputFormat::Text;
    const bool known = verdict.Kind == Verdict::Content || verdict.Kind == Verdict::Name;
    const bool read = verdict.Kind != Verdict::Unreadable;
    const RowValue tag = verdict.Kind == Verdict::Content ? RowValue(verdict.Tag) : RowValue();
    const RowValue package =
        verdict.Kind == Verdict::Content && verdict.PackageReadable ? RowValue(verdict.Package) : RowValue();
    const RowValue error = read ? RowValue() : RowValue(verdict.Error);
    std::vector<RowValue> row;
    if (text) {
      row = {VerdictName(verdict.Kind), tag, package};
    } else {
      const RowValue dataBase = known ? RowValue(DisplayPath(dataBases[verdict.DataBase]->Path())) : RowValue();
      row = {path, VerdictName(verdict.Kind), tag, package, dataBase, error};
      if (Images) AddImageColumns(entry, row);
    }
    // A file of an image has the size its metadata gives, read or not.
    if (SizeColumn()) {
      row.push_back(entry.FromImage() ? RowValue(entry.Image.Size) : read ? RowValue(verdict.Size) : RowValue());
    }
    if (Images && !text) row.push_back(entry.FromImage() ? RowValue(entry.Image.Address) : RowValue());
    for (const DigestAlgorithm algorithm : Digests) row.push_back(read ? DigestText(algorithm, verdict) : RowValue());
    if (text) row.insert(row.end(), {path, error});
    return row;
  }

 private:
  // Wide enough for a size below a terabyte.
  static constexpr std::size_t SizeWidth = 12;

  // The image columns of a row: all null for a file on disk.
  static void AddImageColumns(const WalkEntry& entry, std::vector<RowValue>& row) {
    if (!entry.FromImage()) {
      row.insert(row.end(), 4, RowValue());
      return;
    }
    const ImageLocation& where = entry.Image.Location;
    row.push_back(where.Image);
    row.push_back(where.Partition.empty() ? RowValue() : RowValue(where.Partition));
    row.push_back(where.Path.empty() ? RowValue() : RowValue(where.Path));
    row.push_back(entry.Image.Deleted);
  }

  // A digest in hex; crc64 is the content hash, null for a file without one.
  static RowValue DigestText(DigestAlgorithm algorithm, const FileVerdict& verdict) {
    if (algorithm == DigestAlgorithm::Crc64) return verdict.Hash ? RowValue(Hex64(*verdict.Hash)) : RowValue();
    for (const auto& [named, value] : verdict.Digests) {
      if (named == algorithm) return value.Hex();
    }
    return RowValue();
  }
};

// What a thread digests files with, when digests are asked for: crc64 is
// always among the disk digester's choice, for the verdict's content hash.
struct ScanDigesters {
  explicit ScanDigesters(const std::vector<DigestAlgorithm>& chosen) : Files(WithContentHash(chosen)), Images(chosen) {}

  static std::vector<DigestAlgorithm> WithContentHash(std::vector<DigestAlgorithm> chosen) {
    if (std::find(chosen.begin(), chosen.end(), DigestAlgorithm::Crc64) == chosen.end()) {
      chosen.push_back(DigestAlgorithm::Crc64);
    }
    return chosen;
  }

  FileDigester Files;
  ImageFileDigester Images;
};

// What the map gives for an entry: its verdict, its path as reports show
// it, and, when it is selected, its row as the report writes it.
struct ScannedFile {
  FileVerdict Verdict;
  std::string Shown;
  std::string Row;
};

// Entries on their way from the walk to the report at most.
constexpr std::size_t ScanWindow = 4096;
// Entries the walk publishes at once while the threads have work.
constexpr std::size_t ScanPublishBatch = 32;

int RunScan(const ScanOptions& options) {
  const auto started = std::chrono::steady_clock::now();

  // The walk starts while the databases open, each being mostly waiting on
  // the system, and goes on while its first files are classified. What the
  // walk could not take (a directory that cannot be listed, a missing
  // path) is an entry of its own, reported in the walk's order with the
  // files; when a database does not open, nothing is reported.
  const unsigned jobs = ThreadCount(options.Jobs);
  OrderedMap<WalkEntry, ScannedFile> map(jobs, ScanWindow);
  // The walk gives an entry every microsecond or two: one lock a batch.
  map.PublishInBatches(ScanPublishBatch);
  WalkSkips skips;
  std::atomic<std::uint64_t> bytesFound{0};
  const WalkRequest request{options.Paths, options.Images, options.Choice, options.Walk.Options()};
  map.Start([&](const auto& feed) {
    skips = WalkSources(request, [&](WalkEntry&& entry) {
      if (entry.What == WalkEntry::Kind::ImageFile) bytesFound += entry.Image.Size;
      return feed(std::move(entry));
    });
  });

  std::vector<std::unique_ptr<OpenedDataBase>> dataBases;
  if (std::string fault; !OpenDataBases(options.DataBases, dataBases, fault)) {
    map.Abandon();
    Complain("scan: " + fault);
    return ExitFailure;
  }

  ScanCounts counts;
  std::uint64_t walked = 0, bytesDone = 0;
  const FileClassifier classifier(dataBases);
  const ImageFileClassifier imageClassifier(dataBases);
  // Only text has columns to line up, and only it reads the names for them.
  const ScanLayout layout{options.Format, options.Format == OutputFormat::Text ? PackageColumnWidth(dataBases) : 0,
                          !options.Images.empty(), options.Size, options.Digests};
  // Without a digest of every byte, the classification's own open serves:
  // crc64 is the content hash it takes.
  const bool digests = std::any_of(options.Digests.begin(), options.Digests.end(),
                                   [](DigestAlgorithm algorithm) { return algorithm != DigestAlgorithm::Crc64; });
  std::vector<ScanDigesters> digesters;
  if (digests) {
    digesters.reserve(map.ThreadCount());
    for (unsigned i = 0; i < map.ThreadCount(); ++i) digesters.emplace_back(options.Digests);
  }
  // Rows reach a pipe whenever the scan waits for a file, and in one write
  // for all that are ready before that.
  // --paths-only: the path column alone, as text writes it (marked, or as
  // it is with -z), so that the rows are names for xargs.
  RowWriter rows(std::cout, options.PathsOnly ? OutputFormat::Text : options.Format,
                 options.PathsOnly ? std::vector<Column>{{"path", 0, ColumnKind::Name}} : layout.Columns(),
                 options.Zero ? '\0' : '\n', RowFlush::ByCaller);
  // The page (--html) takes the JSON row with the size, from the same open
  // as the verdict.
  const ScanLayout pageLayout{OutputFormat::Json, 0, !options.Images.empty(), true, options.Digests};
  HtmlReport page("scan");
  page.Columns(pageLayout.Columns());
  const ProgressStyle progressStyle = StandardErrorProgressStyle(options.Quiet);
  const bool progressShown = progressStyle != ProgressStyle::None;
  ProgressLine progress(std::cerr, progressStyle);
  const bool rowsOnTerminal = StandardOutputIsTerminal();
  std::string current;

  map.Run(
      [&](const WalkEntry& entry, unsigned thread) {
        ScannedFile scanned;
        FileVerdict& verdict = scanned.Verdict;
        switch (entry.What) {
          case WalkEntry::Kind::File:
            verdict =
                digests ? classifier.Classify(entry.Path, digesters[thread].Files) : classifier.Classify(entry.Path);
            break;
          case WalkEntry::Kind::ImageFile:
            verdict = digests ? imageClassifier.Classify(entry.Image, digesters[thread].Images)
                              : imageClassifier.Classify(entry.Image);
            break;
          case WalkEntry::Kind::Unwalkable:
            verdict.Kind = Verdict::Unreadable;
            verdict.Error = entry.Reason;
            break;
          case WalkEntry::Kind::ImageWarning: return scanned;
        }
        // The row is made here, on the thread that classified the file, and
        // only written in order by the calling thread.
        scanned.Shown = entry.Shown();
        if (Selected(options.Filter, verdict.Kind)) {
          const std::string& path = scanned.Shown;
          std::vector<RowValue> row =
              options.PathsOnly ? std::vector<RowValue>{path} : layout.Row(entry, path, verdict, dataBases);
          const bool deleted = entry.What == WalkEntry::Kind::ImageFile && entry.Image.Deleted;
          if (!options.PathsOnly && options.Format == OutputFormat::Text && deleted) {
            // A deleted file of an image is marked after its path, as a note.
            row.back() = row.back().is_null() ? "deleted" : "deleted; " + row.back().get<std::string>();
          }
          scanned.Row = rows.Line(row);
        }
        return scanned;
      },
      [&](WalkEntry& entry, ScannedFile& scanned) {
        if (entry.What == WalkEntry::Kind::ImageWarning) {
          progress.Clear();
          Complain("warning: " + ShownName(entry.Shown()) + ": " + entry.Reason);
          return;
        }
        ++walked;
        const FileVerdict& verdict = scanned.Verdict;
        const std::string& path = scanned.Shown;
        const bool deleted = entry.What == WalkEntry::Kind::ImageFile && entry.Image.Deleted;
        if (entry.What == WalkEntry::Kind::ImageFile) bytesDone += entry.Image.Size;
        switch (verdict.Kind) {
          case Verdict::Content: ++counts.Content; break;
          case Verdict::Name: ++counts.Name; break;
          case Verdict::Unknown: ++counts.Unknown; break;
          case Verdict::Unreadable:
            ++(entry.What == WalkEntry::Kind::Unwalkable ? counts.NotWalked : counts.Unreadable);
            progress.Clear();
            Complain(ShownName(path) + (deleted ? " (deleted)" : "") + ": " + verdict.Error);
            break;
        }
        if (Selected(options.Filter, verdict.Kind)) {
          ++counts.Listed;
          // Rows on the terminal that shows the progress line go below it.
          if (rowsOnTerminal) progress.Clear();
          rows.WriteLine(scanned.Row);
          if (options.Html.Wanted()) page.Row(pageLayout.Row(entry, path, verdict, dataBases));
        }
        // Only a progress line shows the current path.
        if (progressShown) current.swap(scanned.Shown);
      },
      [&](const MapProgress& state) {
        rows.Flush();
        if (state.AllProduced && state.Done == state.Produced) return;
        progress.Update({walked, walked + (state.Produced - state.Done), state.AllProduced, bytesDone,
                         bytesFound.load(std::memory_order_relaxed)},
                        current);
      });
  rows.Flush();
  progress.Clear();
  const std::size_t total = walked;

  if (!options.Quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    // In one write: standard error takes each piece apart otherwise.
    std::ostringstream summary;
    summary << "quillon: scanned " << CountOf(total - counts.NotWalked, "file", "files") << " in " << time << ": "
            << counts.Content << " known by content, " << counts.Name << " known by name and size only, "
            << counts.Unknown << " unknown, " << counts.Unreadable << " could not be read";
    if (counts.NotWalked > 0) {
      summary << "; " << CountOf(counts.NotWalked, "path", "paths") << " could not be walked";
    }
    summary << SkippedDirectoriesNote(skips.Directories) << '\n';
    if (!options.Images.empty()) {
      summary << "quillon: images: " << CountOf(skips.Images.Total(), "entry", "entries")
              << " skipped: " << CountOf(skips.Images.Deleted, "deleted file", "deleted files")
              << (options.Choice.Deleted ? "" : " (--deleted takes them)") << ", "
              << CountOf(skips.Images.DeletedContentGone, "deleted file", "deleted files") << " whose content is gone, "
              << CountOf(skips.Images.NotRegular, "link or other non-regular file", "links and other non-regular files")
              << ", " << skips.Images.FileSystemOwn << " of the file systems' own; "
              << CountOf(skips.Images.EmptyVolumes, "partition", "partitions")
              << " without a file system that can be read\n";
    }
    std::cerr << summary.str();
  }
  if (!OutputWritten()) return ExitFailure;
  page.Count("content", "known by content", counts.Content);
  page.Count("name", "known by name and size only", counts.Name);
  page.Count("unknown", "unknown", counts.Unknown);
  page.Count("error", "could not be read or walked", counts.Unreadable + counts.NotWalked);
  page.Set("databases", ShownNames(options.DataBases));
  page.Set("images", !options.Images.empty());
  if (!options.Html.Write("scan", page)) return ExitFailure;
  if (counts.Unreadable > 0 || counts.NotWalked > 0) return ExitFailure;
  if (options.Filter != ScanFilter::All && counts.Listed == 0) return ExitNo;
  return ExitOk;
}

// The command line's scan: the first positional is the database unless -d
// gave one, in which case it is the first path.
struct ScanCommandLine {
  ScanOptions Options;
  std::string First;
  std::vector<std::string> Rest;
  FileArguments Listed;
  FormatFlags Format;
  ImageFlags Images;
  bool OnlyKnown = false;
  bool OnlyUnknown = false;
  std::string Digests;

  int Run() {
    if (!TakeDataBaseAndPaths("scan", Options.DataBases, First, std::move(Rest), Listed, Options.Paths)) {
      return ExitFailure;
    }
    if (Options.Paths.empty() && Options.Images.empty()) {
      Complain(
          "scan: no path to scan: quillon scan DB.kfix PATH..., --files-from LIST or --image IMAGE... "
          "(--help for more)");
      return ExitFailure;
    }
    if (!Images.Apply("scan", !Options.Images.empty())) return ExitFailure;
    Options.Filter = OnlyKnown ? ScanFilter::Known : OnlyUnknown ? ScanFilter::Unknown : ScanFilter::All;
    Options.Format = Format.Format();
    Options.Choice = Images.Choice();
    std::vector<std::string> inputs = Options.DataBases;
    inputs.insert(inputs.end(), Options.Paths.begin(), Options.Paths.end());
    inputs.insert(inputs.end(), Options.Images.begin(), Options.Images.end());
    if (!Options.Html.Check("scan", inputs)) return ExitFailure;
    std::string error;
    if (!Digests.empty() && !ParseDigestList(Digests, Options.Digests, error)) {
      Complain("scan: --digest: " + error);  // the option's check refuses it first
      return ExitFailure;
    }
    return RunScan(Options);
  }
};

}  // namespace

void AddScanCommand(CommandLine& line) {
  auto state = std::make_shared<ScanCommandLine>();
  CLI::App& scan =
      line.Add("scan", "Report which files below the paths the databases know", [state] { return state->Run(); });
  scan.add_option("-d,--database", state->Options.DataBases, "A database to look in (repeatable)")
      ->option_text("DATABASE")
      ->allow_extra_args(false);
  // Two positionals rather than one list: after "--", CLI11 hands the rest
  // to a positional that has no value yet.
  scan.add_option("DB", state->First, "The database, or the first PATH when -d is given")->type_name("");
  scan.add_option("PATH", state->Rest, "Files and directories to scan")->type_name("");
  state->Listed.AddListOptionsTo(scan);
  // One image a flag, as build takes them: what follows is a path again.
  scan.add_option("--image", state->Options.Images, ImageFlags::ImageHelp("A disk image to scan (repeatable)"))
      ->option_text("IMAGE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  state->Images.AddTo(scan, true);
  CLI::Option* knownFlag = scan.add_flag("--known", state->OnlyKnown, "List only files known by content or name");
  scan.add_flag("--unknown", state->OnlyUnknown, "List only unknown files")->excludes(knownFlag);
  scan.add_flag("--size", state->Options.Size,
                "A size column: the file's size in bytes (CSV and JSON rows of images have it always)");
  scan.add_option("--digest", state->Digests,
                  "Digest columns, in this order: sha256, sha1, md5 (of every byte of the file, read on the "
                  "open that classifies it; files of images through the image) or crc64 (the content hash, - "
                  "for a file over 16 KiB that is not a Windows executable)")
      ->option_text("ALG[,ALG...]")
      ->check(DigestListValidator());
  state->Format.AddTo(scan, true);
  state->Options.Html.AddTo(scan);
  scan.add_flag("-z,--zero", state->Options.Zero, "End each output line with NUL instead of a newline")
      ->excludes(scan.get_option("--csv"));
  scan.add_flag("--paths-only", state->Options.PathsOnly,
                "Print only the path of each file listed, for xargs (with -z, xargs -0: names as they are)")
      ->excludes(scan.get_option("--csv"))
      ->excludes(scan.get_option("--json"));
  scan.add_option("-j,--jobs", state->Options.Jobs, "Threads (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  state->Options.Walk.AddTo(scan);
  scan.add_flag("-q,--quiet", state->Options.Quiet, "No progress line and no summary");
}

}  // namespace quillon::tool
