// quillon check: reads a checksum listing that `quillon hash` wrote and
// says for each file whether its content hash is still the same.
#include <iostream>
#include <memory>
#include <string>

#include "tool/commands/commands.h"
#include "tool/core/checksum_line.h"
#include "tool/core/text_format.h"
#include "tool/support/input_source.h"
#include "tool/support/library.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct CheckOptions {
  std::string Listing;
  bool Quiet = false;   // no OK lines
  bool Status = false;  // nothing at all: the exit code says it
  bool Zero = false;
};

struct CheckCounts {
  std::size_t Files = 0, Failed = 0, Missing = 0, Malformed = 0;
};

enum class CheckResult { Ok, Failed, Missing };

// `error` says why a file is missing.
CheckResult CheckFile(const ChecksumLine& entry, std::string& error) {
  const fs::path path = PathFromUtf8(entry.Path);
  LibraryString libraryPath;
  ExaminedFile examined;
  if (!ToLibraryPath(path, libraryPath, error) || !ExamineFile(path, libraryPath, examined, error)) {
    return CheckResult::Missing;
  }
  return examined.Hash == entry.Hash ? CheckResult::Ok : CheckResult::Failed;
}

int RunCheck(const CheckOptions& options) {
  const std::string listingName = ShownInput(options.Listing);
  std::string error;
  StandardInputUses uses;
  uses.Add(options.Listing, "the listing");
  if (!uses.Check(error)) {
    Complain("check: " + error);
    return ExitFailure;
  }
  const char lineEnd = options.Zero ? '\0' : '\n';
  // Read as it is checked, a line at a time: a listing of any length, or an
  // endless input, takes no more memory than its longest line.
  LineReader listing(MaxNameLineBytes, lineEnd);
  if (!listing.Open(options.Listing, error)) {
    Complain("check: cannot read " + listingName + ": " + error);
    return ExitFailure;
  }
  CheckCounts counts;
  std::string line;
  for (;;) {
    const LineReader::Next next = listing.ReadLine(line, error);
    if (next == LineReader::Next::End) break;
    if (next == LineReader::Next::Failure) {
      std::cout.flush();
      Complain("check: cannot read " + listingName + ": " + error);
      return Finished(ExitFailure);
    }
    const std::size_t lineNumber = listing.LinesRead();
    if (line.empty() || line == "\r") continue;
    const auto entry = ParseChecksumLine(line, options.Zero ? ListedNames::AsTheyAre : ListedNames::Escaped);
    if (!entry) {
      ++counts.Malformed;
      if (!options.Status) {
        Complain("check: " + listingName + ": line " + std::to_string(lineNumber) +
                 ": not a line of a hash listing (HASH, two spaces, PATH)");
      }
      continue;
    }
    ++counts.Files;
    std::string reason;
    const CheckResult result = CheckFile(*entry, reason);
    if (result == CheckResult::Failed) ++counts.Failed;
    if (result == CheckResult::Missing) ++counts.Missing;
    if (options.Status || (options.Quiet && result == CheckResult::Ok)) continue;
    // Why a file is missing goes to standard error, as the *sum tools say it.
    if (result == CheckResult::Missing) Complain(ShownName(entry->Path) + ": " + reason);
    const char* word = result == CheckResult::Ok ? "OK" : result == CheckResult::Failed ? "FAILED" : "missing";
    // The line starts with the name, so a name that starts with a backslash
    // is marked too; lines that end with NUL hold names as they are.
    std::cout << (options.Zero ? entry->Path : MarkedName(entry->Path)) << ": " << word << lineEnd;
  }
  if (!options.Status && (counts.Failed > 0 || counts.Missing > 0)) {
    std::string summary =
        "check: " + std::to_string(counts.Failed) + " of " + CountOf(counts.Files, "file", "files") + " FAILED";
    if (counts.Missing > 0) summary += ", " + std::to_string(counts.Missing) + " missing";
    Complain(summary);
  }
  if (counts.Files == 0 && counts.Malformed == 0 && !options.Status) {
    Complain("check: " + listingName + ": no file listed");
  }
  if (counts.Malformed > 0) return Finished(ExitFailure);
  return Finished(counts.Failed > 0 || counts.Missing > 0 || counts.Files == 0 ? ExitNo : ExitOk);
}

}  // namespace

void AddCheckCommand(CommandLine& line) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App& check = line.Add("check", "Check files against a hash listing that quillon hash wrote",
                             [options] { return RunCheck(*options); });
  check.add_option("LISTING", options->Listing, "The listing: HASH  PATH lines; - for standard input")
      ->type_name("")
      ->required();
  check.add_flag("-q,--quiet", options->Quiet, "No line for a file that is OK");
  check.add_flag("--status", options->Status, "Print nothing: the exit code says whether every file is OK");
  check.add_flag("-z,--zero", options->Zero, "Lines of the listing and of the output end with NUL, as hash -z writes");
}

}  // namespace quillon::tool
