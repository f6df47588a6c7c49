// quillon merge: several databases made into one, read and written as
// streams of their sorted tables, so that memory does not grow with them.
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/text_encoding.h"
#include "tool/core/text_format.h"
#include "tool/support/output_target.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"
#include "tool/support/table_merge.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct MergeOptions {
  fs::path Output;
  std::vector<std::string> Inputs;
  bool ListDuplicates = false;
  bool Quiet = false;
  bool Force = false;  // -o may replace a file that is no database
};

struct MergeCounts {
  std::uint64_t NameKeys = 0;
  std::uint64_t Records = 0;
  std::uint64_t Duplicates = 0;
};

// A record left out because an earlier input, or an earlier record of the
// same input, has its content hash.
struct LeftOut {
  std::uint64_t Hash;
  std::size_t Input;
  std::uint32_t Package;      // in the merged database
  std::uint32_t KeptPackage;  // likewise
};

// The inputs' tables as one merge: every package name once, every name key
// once, and for each content hash the first record (of the first input
// that has it); the other records of the hash are left out.
class Merger {
 public:
  explicit Merger(const MergeOptions& options) : Options(options) {}

  // Opens every input and unites their package names: packages of the same
  // name become one, in the order they first appear.
  bool Open(std::string& error) { return Tables.Open(Options.Inputs, error); }

  // One pass over every input's tables; entries go to `stream` when there
  // is one, and are only counted otherwise. The progress line shows the
  // pass's entries. On failure InputFault() tells whether an input was
  // refused (or else the stream).
  bool Pass(DataBaseStream* stream, MergeCounts& counts, const std::function<void(const LeftOut&)>& onLeftOut,
            std::string& error) {
    counts = MergeCounts();
    InputRefused = false;
    Tables.ShowProgress(&Progress, stream != nullptr ? "entries merged" : "entries checked");
    Tables.Rewind();
    const bool passed = MergeNameKeys(stream, counts, error) && MergeRecords(stream, counts, onLeftOut, error);
    Progress.Clear();
    return passed;
  }

  const std::vector<std::u16string>& PackageNames() const { return Tables.Packages().Names(); }
  bool InputFault() const { return InputRefused; }
  // The most entries of each table the result can hold: every input's.
  std::uint64_t NameKeysAtMost() const { return Tables.NameKeysInAll(); }
  std::uint64_t RecordsAtMost() const { return Tables.FileRecordsInAll(); }

 private:
  bool MergeNameKeys(DataBaseStream* stream, MergeCounts& counts, std::string& error) {
    MergedNameKey key;
    while (Tables.NextNameKey(key, error)) {
      if (!key.FirstOfKey) continue;
      ++counts.NameKeys;
      if (stream && !stream->AddNameKey(key.Key, error)) return false;
    }
    InputRefused = !error.empty();
    return error.empty();
  }

  bool MergeRecords(DataBaseStream* stream, MergeCounts& counts, const std::function<void(const LeftOut&)>& onLeftOut,
                    std::string& error) {
    MergedRecord record;
    std::uint32_t keptPackage = 0;
    while (Tables.NextFileRecord(record, error)) {
      if (!record.FirstOfHash) {
        ++counts.Duplicates;
        if (onLeftOut) onLeftOut({record.Record.ContentHash, record.Input, record.Package, keptPackage});
        continue;
      }
      keptPackage = record.Package;
      ++counts.Records;
      if (stream &&
          !stream->AddFileRecord(
              {record.Record.ContentHash, static_cast<std::uint16_t>(record.Package), record.Record.Tag}, error)) {
        return false;
      }
    }
    InputRefused = !error.empty();
    return error.empty();
  }

  const MergeOptions& Options;
  TableMerge Tables;
  bool InputRefused = false;
  ProgressLine Progress{std::cerr, StandardErrorProgressStyle(Options.Quiet)};
};

int RunMerge(const MergeOptions& options) {
  const std::string output = ShownName(DisplayPath(options.Output));
  std::string error;
  OutputTarget target;
  bool writable = target.Resolve(
      options.Output, options.Force ? OutputTarget::Replacing::AnyFile : OutputTarget::Replacing::DataBasesOnly, error);
  for (std::size_t i = 0; writable && i < options.Inputs.size(); ++i) {
    writable =
        target.CheckNotInput(PathFromUtf8(options.Inputs[i]), "the database " + ShownName(options.Inputs[i]), error);
  }
  if (!writable || !target.CheckReplaceable(error)) {
    Complain("merge: cannot write " + output + ": " + error);
    return ExitFailure;
  }
  Merger merger(options);
  if (!merger.Open(error)) {
    Complain("merge: " + error);
    return ExitFailure;
  }
  auto listLeftOut = [&](const LeftOut& record) {
    if (!options.ListDuplicates) return;
    const std::string& input = options.Inputs[record.Input];
    const std::string package = Utf16ToUtf8(merger.PackageNames()[record.Package]);
    const std::string kept = Utf16ToUtf8(merger.PackageNames()[record.KeptPackage]);
    std::cout << MarkedLine()
                     .Field(Hex64(record.Hash))
                     .Between("\t")
                     .Field(input)
                     .Between("\t")
                     .Field(package)
                     .Between("\t")
                     .Field(kept)
                     .Text()
              << '\n';
  };
  // The header holds the counts of the result, which are known once its
  // last entry is merged; the output is a temporary file until the end, so
  // a fault of an input found on the way leaves nothing behind. One pass
  // writes the entries as they are merged and the header last, where the
  // inputs' counts together are within the format's limits, so that the
  // result's are too. Otherwise a first pass counts the result and reads
  // every entry, so that a limit of the format or a fault of an input
  // stops the merge before anything is written; so also with
  // --list-duplicates, whose lines go out while the entries are merged.
  MergeCounts counts;
  auto nowhere = [](std::span<const std::uint8_t>, std::string&) { return true; };
  std::string beyond;
  const bool onePass =
      !options.ListDuplicates &&
      DataBaseStream().Begin(merger.NameKeysAtMost(), merger.RecordsAtMost(), merger.PackageNames(), nowhere, beyond);
  bool written = false;
  if (onePass) {
    written = target.Write(
        [&](DataBaseOutput file, DataBaseRewrite rewrite, std::string& failure) {
          DataBaseStream stream;
          return stream.BeginUncounted(merger.NameKeysAtMost(), merger.RecordsAtMost(), merger.PackageNames(),
                                       std::move(file), std::move(rewrite), failure) &&
                 merger.Pass(&stream, counts, nullptr, failure) && stream.End(failure);
        },
        error);
  } else {
    if (!merger.Pass(nullptr, counts, nullptr, error)) {
      Complain("merge: " + error);
      return ExitFailure;
    }
    if (!DataBaseStream().Begin(counts.NameKeys, counts.Records, merger.PackageNames(), nowhere, error)) {
      Complain("merge: nothing written to " + output + ": " + error);
      return ExitFailure;
    }
    written = target.Write(
        [&](DataBaseOutput file, std::string& failure) {
          DataBaseStream stream;
          return stream.Begin(counts.NameKeys, counts.Records, merger.PackageNames(), std::move(file), failure) &&
                 merger.Pass(&stream, counts, listLeftOut, failure) && stream.End(failure);
        },
        error);
  }
  if (!written && merger.InputFault()) {
    Complain("merge: " + error);
    return ExitFailure;
  }
  if (!written) {
    Complain("merge: cannot write " + output + ": " + error);
    return ExitFailure;
  }
  if (!options.Quiet) {
    std::cerr << "quillon: wrote " << output << ": " << CountOf(merger.PackageNames().size(), "package", "packages")
              << ", " << CountOf(counts.Records, "file record", "file records") << ", "
              << CountOf(counts.NameKeys, "name key", "name keys") << " from "
              << CountOf(options.Inputs.size(), "database", "databases");
    if (counts.Duplicates > 0) {
      std::cerr << "; " << CountOf(counts.Duplicates, "record", "records")
                << (counts.Duplicates == 1 ? " left out, its content hash kept by an earlier record"
                                           : " left out, their content hashes kept by earlier records")
                << (options.ListDuplicates ? "" : " (--list-duplicates names them)");
    }
    std::cerr << '\n';
  }
  return Finished(ExitOk);
}

}  // namespace

void AddMergeCommand(CommandLine& line) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App& merge = line.Add("merge", "Combine databases into one: every package, record and name key",
                             [options] { return RunMerge(*options); });
  merge.add_option("-o,--output", options->Output, "The database to write")->option_text("FILE")->required();
  merge.add_option("DATABASE", options->Inputs, "The databases to combine; the first keeps a shared content hash")
      ->required();
  merge.add_flag("--list-duplicates", options->ListDuplicates,
                 "Name each record left out: its hash, database and package, and the package that kept the hash");
  merge.add_flag("--force", options->Force, ForceHelp);
  merge.add_flag("-q,--quiet", options->Quiet, "No progress line and no summary");
}

}  // namespace quillon::tool
