// quillon extract: copies files of a disk image out to a directory, chosen
// by what the database says of them, with the SHA-256 of every byte written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/text_format.h"
#include "tool/support/digest.h"
#include "tool/support/disk_image.h"
#include "tool/support/extract_target.h"
#include "tool/support/file_facts.h"
#include "tool/support/image_files.h"
#include "tool/support/library.h"
#include "tool/support/ordered_map.h"
#include "tool/support/output_target.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"
#include "tool/support/walk_source.h"

namespace quillon::tool {

namespace {

// Copies the chosen files of a disk image into a directory and reports what became of them.
// AddExtractCommand binds the options to a shared ExtractCommandLine, whose Run turns the flags
// into ExtractOptions for RunExtract. RunExtract checks the directory, the manifest's place and
// the database before it opens the target, then starts a walk of the image that feeds an ordered
// map. The map's threads classify the files, while the calling thread copies them through one
// FileCopier, counts them and writes their rows. The manifest gathers in memory and is written
// after the last file.
enum class ExtractFilter { Unknown, Known, All };

struct ExtractOptions {
  std::string DataBase;
  std::string Image;
  std::string Directory;
  std::string Manifest;  // empty for none
  ImageChoice Choice;
  ExtractFilter Filter = ExtractFilter::Unknown;
  OutputFormat Format = OutputFormat::Text;
  // 0 stands for no -j given, as the option itself takes 1 to 1024; ThreadCount turns it into a
  // number of threads.
  unsigned Jobs = 0;
  bool Quiet = false;
};

// Unreadable matches neither Known nor Unknown, but All lets it through, so RunExtract deals with
// that verdict before it asks here.
bool Selected(ExtractFilter filter, Verdict kind) {
  switch (filter) {
    case ExtractFilter::All: return true;
    case ExtractFilter::Known: return kind == Verdict::Content || kind == Verdict::Name;
    case ExtractFilter::Unknown: return kind == Verdict::Unknown;
  }
  return false;
}

// The rows on standard output, one a file written or not: text gives the
// status, the path inside the image, and the path written below the
// directory or the reason there is none; CSV and JSON give everything.
std::vector<Column> RowColumns(OutputFormat format) {
  // The columns pair with values by position, so a change to either list needs the same change in
  // RunExtract's writeRow.
  if (format == OutputFormat::Text) {
    return {
        {"status", 7}, {"path", 0, ColumnKind::Name}, {"written", 0, ColumnKind::Name}, {"error", 0, ColumnKind::Note}};
  }
  return {{"path", 0, ColumnKind::Name},
          {"status", 0},
          {"written", 0, ColumnKind::Name},
          {"size", 0},
          {"sha256", 0},
          {"verdict", 0},
          {"image", 0, ColumnKind::Name},
          {"partition", 0},
          {"image_path", 0, ColumnKind::Name},
          {"address", 0},
          {"deleted", 0},
          {"error", 0}};
}

// The manifest: a CSV line for each file written.
std::vector<Column> ManifestColumns() {
  // Same order as the values given to manifestRows.Write in RunExtract.
  return {{"image", 0, ColumnKind::Name},
          {"partition", 0},
          {"image_path", 0, ColumnKind::Name},
          {"address", 0},
          {"deleted", 0},
          {"verdict", 0},
          {"size", 0},
          {"sha256", 0},
          {"written", 0, ColumnKind::Name}};
}

// Makes an empty text a null value, so that a file without a partition or a hash shows none
// instead of an empty string.
RowValue OrNull(const std::string& text) { return text.empty() ? RowValue() : RowValue(text); }

// What became of one file.
struct Outcome {
  // Stays false until the last step of a copy has succeeded. WrittenPath is set before anything is
  // written, so it counts for something only when this is true.
  bool Written = false;
  std::string WrittenPath;  // below the directory, as ExtractedParts joined
  std::uint64_t Size = 0;
  std::string Sha256;
  std::string Error;
};

// Copies one file of the image to its place below the directory, the
// SHA-256 taken of the bytes as they are written.
class FileCopier {
 public:
  // The target is held by reference and must outlive the copier. Reader, digest and buffer are
  // reused from file to file, so one copier does one file at a time.
  explicit FileCopier(ExtractTarget& target) : Target(target), Buffer(FileDigester::ReadSize) {}

  // Reads the file part by part, passing each part to the digest and then to the output. Any
  // failure returns early with Error set and Written false; size and hash are filled in at the end
  // alone, so a failed outcome never carries those of a partial copy.
  Outcome Copy(const ImageFile& file) {
    Outcome outcome;
    const std::vector<std::string> parts = ExtractedParts(file);
    outcome.WrittenPath = JoinedParts(parts);
    std::string error;
    // Opened before the output is created, so a file that the image cannot give leaves no output
    // behind.
    if (!Reader.Open(file, error)) {
      outcome.Error = error;
      return outcome;
    }
    // A local, so every early return below drops it without its Finish having succeeded.
    ExtractedFile written;
    if (!Target.Create(parts, written, outcome.Error)) return outcome;
    if (!Sha256.Start(DigestAlgorithm::Sha256, outcome.Error)) return outcome;
    // Both the place of the next read and, at the end, the size. Reads of 4096, 4096 and 100 bytes
    // move it to 4096, 8192 and 8292; the next read gives 0 and the size is 8292. An empty file
    // stops at the first read and is still written, with size 0.
    std::uint64_t offset = 0;
    for (;;) {
      std::size_t got = 0;
      if (!Reader.ReadPart(offset, Buffer.data(), Buffer.size(), got)) {
        outcome.Error = Reader.Failure();
        return outcome;  // the part written is removed
      }
      if (got == 0) break;
      // Takes the bytes just read, not the whole buffer: after a short read its tail still holds
      // bytes of an earlier part.
      if (!Sha256.Update(Buffer.data(), got)) {
        outcome.Error = "the system's cryptographic library failed on sha256";
        return outcome;
      }
      if (!written.Write(Buffer.data(), got, outcome.Error)) return outcome;
      offset += got;
    }
    Reader.Close();
    DigestValue value;
    // The digest ends before the output is finished, so a file whose hash failed is not kept as a
    // complete one.
    if (!Sha256.Finish(value)) {
      outcome.Error = "the system's cryptographic library failed on sha256";
      return outcome;
    }
    if (!written.Finish(outcome.Error)) return outcome;
    outcome.Written = true;
    outcome.Size = offset;
    outcome.Sha256 = value.Hex();
    return outcome;
  }

 private:
  ExtractTarget& Target;
  ImageFileReader Reader;
  Digest Sha256;
  std::vector<std::uint8_t> Buffer;
};

// An entry of the walk lands in one of Written, Failed and NotSelected, and a warning in none.
// Bytes adds up the written files alone.
struct ExtractCounts {
  std::size_t Written = 0, Failed = 0, NotSelected = 0;
  std::uint64_t Bytes = 0;
};

constexpr std::size_t ExtractWindow = 4096;

int RunExtract(const ExtractOptions& options) {
  // A steady clock, so a change of the system's time cannot distort the summary's figure, which
  // includes the checks and the opening of the database.
  const auto started = std::chrono::steady_clock::now();
  if (!DiskImagesSupported()) {
    Complain("extract: " + std::string(DiskImagesUnsupportedReason()));
    return ExitFailure;
  }
  const std::filesystem::path directory = PathFromUtf8(options.Directory);
  const std::string shownDirectory = ShownName(options.Directory);
  if (const std::string refusal = ExtractTarget::Refusal(directory); !refusal.empty()) {
    Complain("extract: cannot extract into " + shownDirectory + ": " + refusal);
    return ExitFailure;
  }
  // The manifest is checked before anything is read, and goes outside the
  // directory, every file of which is one of the image's.
  OutputTarget manifest;
  if (!options.Manifest.empty()) {
    std::string error;
    const std::filesystem::path file = PathFromUtf8(options.Manifest);
    // The checks stop at the first that fails, so the error shown is that one's.
    bool writable = manifest.Resolve(file, OutputTarget::Replacing::AnyFile, error) &&
                    manifest.CheckNotInput(PathFromUtf8(options.Image), "the image", error) &&
                    manifest.CheckNotInput(PathFromUtf8(options.DataBase), "the database", error);
    if (writable) {
      std::error_code failure;
      const std::filesystem::path inside = std::filesystem::weakly_canonical(manifest.File().parent_path(), failure);
      const std::filesystem::path root = std::filesystem::weakly_canonical(directory, failure);
      // Compares whole path components, and the manifest is inside when the root runs out first.
      // With root /a/out, a parent of /a/out or /a/out/lists is refused, while /a/output differs
      // at its second name and passes; a comparison of plain text would refuse that too.
      const auto [stop, rest] = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
      if (!failure && stop == root.end()) {
        error = "it lies inside the directory extracted to";
        writable = false;
      }
    }
    if (!writable) {
      Complain("extract: cannot write the manifest " + ShownName(options.Manifest) + ": " + error);
      return ExitFailure;
    }
  }

  // A list because the classifier takes one; here it holds a single database.
  std::vector<std::unique_ptr<OpenedDataBase>> dataBases;
  {
    auto dataBase = std::make_unique<OpenedDataBase>();
    std::string error;
    if (!dataBase->Open(PathFromUtf8(options.DataBase), error)) {
      Complain("extract: " + CannotUseDataBase(options.DataBase, error));
      return ExitFailure;
    }
    dataBases.push_back(std::move(dataBase));
  }
  ExtractTarget target;
  // Left until the manifest and the database have passed, so a mistake in either returns before
  // the directory is opened.
  if (std::string error; !target.Open(directory, error)) {
    Complain("extract: cannot extract into " + shownDirectory + ": " + error);
    return ExitFailure;
  }

  // Files are classified on the map's threads and copied in the walk's
  // order on this one, so that which file takes a name is the same on
  // every run.
  OrderedMap<WalkEntry, FileVerdict> map(ThreadCount(options.Jobs), ExtractWindow);
  // Set when the walk returns, and read after Run for the summary.
  ImageSkips imageSkips;
  // Atomic because the walk adds to it while the progress line reads it. It feeds nothing but that
  // display, so the relaxed load is enough.
  std::atomic<std::uint64_t> bytesFound{0};
  const WalkRequest request{{}, {options.Image}, options.Choice, WalkOptions{}};
  map.Start([&](const auto& feed) {
    imageSkips = WalkSources(request, [&](WalkEntry&& entry) {
                   // The size is taken first, as the next line moves the entry away.
                   if (entry.What == WalkEntry::Kind::ImageFile) bytesFound += entry.Image.Size;
                   return feed(std::move(entry));
                 }).Images;
  });

  const ImageFileClassifier classifier(dataBases);
  // Rows are flushed in the progress callback and once after Run, not one by one.
  RowWriter rows(std::cout, options.Format, RowColumns(options.Format), '\n', RowFlush::ByCaller);
  std::ostringstream manifestText;
  // Kept in memory until the end, so it grows with the number of files written.
  RowWriter manifestRows(manifestText, OutputFormat::Csv, ManifestColumns());
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(options.Quiet));
  // Rows and progress line then share the screen, and the line has to be cleared before each row.
  const bool rowsOnTerminal = StandardOutputIsTerminal();
  FileCopier copier(target);
  ExtractCounts counts;
  std::uint64_t walked = 0, bytesDone = 0;
  std::string current;

  // The verdict is null for an entry that is not a file of the image, as such an entry was never
  // classified.
  const auto writeRow = [&](const WalkEntry& entry, const FileVerdict* verdict, const Outcome& outcome) {
    if (rowsOnTerminal) progress.Clear();
    const std::string status = outcome.Written ? "written" : "error";
    const RowValue written = outcome.Written ? RowValue(outcome.WrittenPath) : RowValue();
    const RowValue error = outcome.Written ? RowValue() : RowValue(outcome.Error);
    if (options.Format == OutputFormat::Text) {
      RowValue note = error;
      // Text has one note column for two facts: a deleted file that was written shows "deleted",
      // one that failed shows "deleted; " and the reason.
      if (entry.Image.Deleted) note = note.is_null() ? RowValue("deleted") : RowValue("deleted; " + outcome.Error);
      rows.Write({status, entry.Shown(), written, note});
      return;
    }
    const bool isFile = entry.What == WalkEntry::Kind::ImageFile;
    const ImageLocation& where = entry.Image.Location;
    // A failed file has a null size, not 0, which would read as an empty file written.
    rows.Write({entry.Shown(), status, written, outcome.Written ? RowValue(outcome.Size) : RowValue(),
                OrNull(outcome.Sha256), verdict != nullptr ? RowValue(VerdictName(verdict->Kind)) : RowValue(),
                where.Image, OrNull(where.Partition), OrNull(where.Path),
                isFile ? RowValue(entry.Image.Address) : RowValue(),
                isFile ? RowValue(entry.Image.Deleted) : RowValue(), error});
  };

  map.Run(
      [&](const WalkEntry& entry, unsigned) {
        // An entry of another kind gets an empty verdict, which the next callback does not look
        // at.
        return entry.What == WalkEntry::Kind::ImageFile ? classifier.Classify(entry.Image) : FileVerdict();
      },
      [&](WalkEntry& entry, FileVerdict& verdict) {
        // A warning gets no row and is not counted, so it does not change the exit code.
        if (entry.What == WalkEntry::Kind::ImageWarning) {
          progress.Clear();
          Complain("warning: " + ShownName(entry.Shown()) + ": " + entry.Reason);
          return;
        }
        ++walked;
        current = entry.Shown();
        if (entry.What != WalkEntry::Kind::ImageFile) {
          ++counts.Failed;
          progress.Clear();
          Complain(ShownName(current) + ": " + entry.Reason);
          Outcome outcome;
          outcome.Error = entry.Reason;
          writeRow(entry, nullptr, outcome);
          return;
        }
        // Added for files not chosen or not readable too, since bytesFound counts them all;
        // otherwise the progress would never reach its total.
        bytesDone += entry.Image.Size;
        Outcome outcome;
        // Comes before the filter: whether such a file is known cannot be told, so it is a failure
        // under any choice and not silently left out.
        if (verdict.Kind == Verdict::Unreadable) {
          outcome.Error = verdict.Error;
        } else if (!Selected(options.Filter, verdict.Kind)) {
          ++counts.NotSelected;
          return;
        } else {
          outcome = copier.Copy(entry.Image);
        }
        if (!outcome.Written) {
          ++counts.Failed;
          progress.Clear();
          Complain(ShownName(current) + (entry.Image.Deleted ? " (deleted)" : "") + ": " + outcome.Error);
          writeRow(entry, &verdict, outcome);
          return;
        }
        ++counts.Written;
        counts.Bytes += outcome.Size;
        writeRow(entry, &verdict, outcome);
        const ImageLocation& where = entry.Image.Location;
        manifestRows.Write({where.Image, OrNull(where.Partition), where.Path, entry.Image.Address, entry.Image.Deleted,
                            VerdictName(verdict.Kind), outcome.Size, outcome.Sha256, outcome.WrittenPath});
      },
      [&](const MapProgress& state) {
        rows.Flush();
        // With everything done, another update would draw a line just to be cleared after Run.
        if (state.AllProduced && state.Done == state.Produced) return;
        // The total is what was walked plus what is still waiting, which leaves finished warnings
        // out. With 500 produced and 120 done, 3 of them warnings, walked is 117 and the total 117
        // + 380 = 497.
        progress.Update({walked, walked + (state.Produced - state.Done), state.AllProduced, bytesDone,
                         bytesFound.load(std::memory_order_relaxed)},
                        current);
      });
  rows.Flush();
  progress.Clear();

  // True from the start, so that a run without a manifest does not count as a failure to write
  // one.
  bool manifestWritten = true;
  if (!options.Manifest.empty()) {
    // Named because the span below points into it; it must live until Write returns.
    const std::string text = manifestText.str();
    std::string error;
    manifestWritten = manifest.Write(
        [&](DataBaseOutput file, std::string& failure) {
          return file(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      failure);
        },
        error);
    if (!manifestWritten) Complain("extract: cannot write the manifest " + ShownName(options.Manifest) + ": " + error);
  }

  if (!options.Quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    // Empty for --all, where the summary says "3 files" and not "3 unknown files"; the tests of
    // *chosen below leave out the space as well.
    const char* chosen = options.Filter == ExtractFilter::Unknown ? "unknown"
                         : options.Filter == ExtractFilter::Known ? "known"
                                                                  : "";
    std::cerr << "quillon: extracted "
              << CountOf(counts.Written, std::string(chosen) + (*chosen ? " file" : "file"),
                         std::string(chosen) + (*chosen ? " files" : "files"))
              << " (" << counts.Bytes << " bytes) into " << shownDirectory << " in " << time << "; " << counts.Failed
              << " could not be extracted, " << counts.NotSelected << " not chosen";
    if (options.Filter != ExtractFilter::All) std::cerr << " (--all takes every file)";
    std::cerr << "; " << CountOf(imageSkips.Total(), "entry", "entries")
              << " of the image skipped: " << CountOf(imageSkips.Deleted, "deleted file", "deleted files")
              << (options.Choice.Deleted ? "" : " (--deleted takes them)") << ", "
              << CountOf(imageSkips.DeletedContentGone, "deleted file", "deleted files") << " whose content is gone, "
              << CountOf(imageSkips.NotRegular, "link or other non-regular file", "links and other non-regular files")
              << ", " << imageSkips.FileSystemOwn << " of the file systems' own\n";
  }
  // One failed file fails the run, though the files already written stay; files not chosen have no
  // effect.
  return Finished(counts.Failed > 0 || !manifestWritten ? ExitFailure : ExitOk);
}

struct ExtractCommandLine {
  ExtractOptions Options;
  FormatFlags Format;
  ImageFlags Images;
  bool Known = false, Unknown = false, All = false;

  int Run() {
    // The options exclude one another, so at most one flag is set and the order of the tests does
    // not matter. With none set the choice is Unknown, which is why that flag is not read here.
    Options.Filter = Known ? ExtractFilter::Known : All ? ExtractFilter::All : ExtractFilter::Unknown;
    Options.Format = Format.Format();
    Options.Choice = Images.Choice();
    return RunExtract(Options);
  }
};

}  // namespace

void AddExtractCommand(CommandLine& line) {
  // The options write into this object while the command line is parsed, and the callback runs
  // later; its copy of the pointer keeps the object alive after this function returns.
  auto state = std::make_shared<ExtractCommandLine>();
  CLI::App& extract = line.Add("extract",
                               "Copy the files of a disk image that the database does not know (or --known, --all) "
                               "into a new directory, with their SHA-256",
                               [state] { return state->Run(); });
  extract.add_option("DB", state->Options.DataBase, "The database the files are classified against")
      ->type_name("")
      ->required();
  extract.add_option("--image", state->Options.Image, ImageFlags::ImageHelp("The disk image to copy files from"))
      ->option_text("IMAGE")
      ->allow_extra_args(false)
      ->required();
  extract
      .add_option("-o,--output", state->Options.Directory,
                  "The directory to write to: new, or empty; the image's paths are kept below it")
      ->option_text("DIR")
      ->allow_extra_args(false)
      ->required();
  state->Images.AddTo(extract, true);
  CLI::Option* unknown = extract.add_flag("--unknown", state->Unknown, "Copy the files not known (the default)");
  CLI::Option* known =
      extract.add_flag("--known", state->Known, "Copy the files known by content or name instead")->excludes(unknown);
  extract.add_flag("--all", state->All, "Copy every file")->excludes(unknown)->excludes(known);
  extract
      .add_option("--manifest", state->Options.Manifest,
                  "Also write a CSV line for each file written: its place in the image, size, SHA-256 and path "
                  "written (outside DIR)")
      ->option_text("FILE")
      ->allow_extra_args(false);
  state->Format.AddTo(extract, true);
  extract.add_option("-j,--jobs", state->Options.Jobs, "Threads that classify the files (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  extract.add_flag("-q,--quiet", state->Options.Quiet, "No progress line and no summary");
}

}  // namespace quillon::tool
