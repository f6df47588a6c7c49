// quillon check: reads a checksum file, as quillon hash or the *sum tools
// (sha256sum, sha1sum, md5sum, in their GNU and --tag forms) write them,
// and says for each file whether its value is still the same, in the words
// and with the exit codes of the *sum tools' -c (see ChecksumLine for the
// lines, and the algorithm each line tells).
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "tool/commands/commands.h"
#include "tool/core/checksum_line.h"
#include "tool/core/text_format.h"
#include "tool/support/digest.h"
#include "tool/support/input_source.h"
#include "tool/support/library.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

struct CheckOptions {
  std::string Listing;
  bool IgnoreMissing = false;  // no line for a file that is not there
  bool Quiet = false;          // no OK lines
  bool Status = false;         // nothing at all: the exit code says it
  bool Strict = false;         // a line that is no checksum line fails the check
  bool Warn = false;           // name each line that is no checksum line
  bool Zero = false;
};

struct CheckCounts {
  std::size_t Lines = 0, Verified = 0, Failed = 0, Unreadable = 0, Malformed = 0;
};

enum class CheckResult { Ok, Failed, Unreadable, Missing };

// Each line's file hashed by the algorithm its line tells, a digester for
// each algorithm, kept from file to file.
class FileChecker {
 public:
  // `error` says why a file cannot be read.
  CheckResult Check(const ChecksumLine& entry, std::string& error) {
    const fs::path path = PathFromUtf8(entry.Path);
    std::optional<std::string> now;
    if (entry.Kind == ChecksumKind::ContentHash) {
      LibraryString libraryPath;
      ExaminedFile examined;
      if (ToLibraryPath(path, libraryPath, error) && ExamineFile(path, libraryPath, examined, error)) {
        if (examined.Hash) now = Hex64(*examined.Hash);
      } else {
        return Unreadable(path);
      }
    } else {
      DigestedFile digested;
      if (!DigesterOf(entry.Kind).Examine(path, digested, error)) return Unreadable(path);
      now = digested.Digests.front().second.Hex();
    }
    return now == ChecksumHex(entry) ? CheckResult::Ok : CheckResult::Failed;
  }

 private:
  // Missing for a name that is not there at all, as --ignore-missing takes it.
  static CheckResult Unreadable(const fs::path& path) {
    std::error_code failure;
    const fs::file_status status = fs::symlink_status(path, failure);
    return status.type() == fs::file_type::not_found ? CheckResult::Missing : CheckResult::Unreadable;
  }

  FileDigester& DigesterOf(ChecksumKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (!Digesters[index]) {
      const DigestAlgorithm algorithm = kind == ChecksumKind::Md5    ? DigestAlgorithm::Md5
                                        : kind == ChecksumKind::Sha1 ? DigestAlgorithm::Sha1
                                                                     : DigestAlgorithm::Sha256;
      Digesters[index] = std::make_unique<FileDigester>(std::vector<DigestAlgorithm>{algorithm});
    }
    return *Digesters[index];
  }

  std::array<std::unique_ptr<FileDigester>, 4> Digesters;
};

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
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
  FileChecker checker;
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
    // Blank lines and comments are skipped, as the *sum tools skip them.
    if (line.empty() || line == "\r" || line.front() == '#') continue;
    const auto entry = ParseChecksumLine(line, options.Zero ? ListedNames::AsTheyAre : ListedNames::Escaped);
    if (!entry) {
      ++counts.Malformed;
      if (options.Warn && !options.Status) {
        Complain("check: " + listingName + ": " + std::to_string(lineNumber) + ": improperly formatted checksum line");
      }
      continue;
    }
    ++counts.Lines;
    std::string reason;
    const CheckResult result = checker.Check(*entry, reason);
    if (result == CheckResult::Missing && options.IgnoreMissing) continue;
    if (result == CheckResult::Failed) ++counts.Failed;
    if (result == CheckResult::Unreadable || result == CheckResult::Missing) ++counts.Unreadable;
    if (result != CheckResult::Unreadable && result != CheckResult::Missing) ++counts.Verified;
    if (options.Status || (options.Quiet && result == CheckResult::Ok)) continue;
    // Why a file cannot be read goes to standard error, as the *sum tools say it.
    if (result == CheckResult::Unreadable || result == CheckResult::Missing) {
      std::cout.flush();
      Complain(ShownName(entry->Path) + ": " + reason);
    }
    const char* word = result == CheckResult::Ok       ? "OK"
                       : result == CheckResult::Failed ? "FAILED"
                                                       : "FAILED open or read";
    // The line starts with the name, so a name that starts with a backslash
    // is marked too; lines that end with NUL hold names as they are.
    std::cout << (options.Zero ? entry->Path : MarkedName(entry->Path)) << ": " << word << lineEnd;
  }
  std::cout.flush();
  if (counts.Lines == 0) {
    if (!options.Status) Complain("check: " + listingName + ": no properly formatted checksum lines found");
    return Finished(ExitNo);
  }
  if (!options.Status) {
    if (counts.Malformed > 0) {
      Complain("check: WARNING: " + Counted(counts.Malformed, "line is", "lines are") + " improperly formatted");
    }
    if (counts.Unreadable > 0) {
      Complain("check: WARNING: " + Counted(counts.Unreadable, "listed file", "listed files") + " could not be read");
    }
    if (counts.Failed > 0) {
      Complain("check: WARNING: " + Counted(counts.Failed, "computed checksum", "computed checksums") +
               " did NOT match");
    }
    if (options.IgnoreMissing && counts.Verified == 0) Complain("check: " + listingName + ": no file was verified");
  }
  const bool failed = counts.Failed > 0 || counts.Unreadable > 0 || (options.Strict && counts.Malformed > 0) ||
                      (options.IgnoreMissing && counts.Verified == 0);
  return Finished(failed ? ExitNo : ExitOk);
}

}  // namespace

void AddCheckCommand(CommandLine& line) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App& check =
      line.Add("check", "Check files against a checksum file: quillon hash's, sha256sum's, sha1sum's or md5sum's",
               [options] { return RunCheck(*options); });
  check
      .add_option("LISTING", options->Listing,
                  "The checksum file: HASH  PATH lines (the algorithm told by the length: 16 hex digits the "
                  "content hash, 32 md5, 40 sha1, 64 sha256) or ALG (PATH) = HASH lines; - for standard input")
      ->type_name("")
      ->required();
  check.add_flag("--ignore-missing", options->IgnoreMissing, "No line and no failure for a file that is not there");
  check.add_flag("-q,--quiet", options->Quiet, "No line for a file that is OK");
  check.add_flag("--status", options->Status, "Print nothing: the exit code says whether every file is OK");
  check.add_flag("--strict", options->Strict, "Fail when a line is not a checksum line");
  check.add_flag("-w,--warn", options->Warn, "Name each line that is not a checksum line");
  check.add_flag("-z,--zero", options->Zero, "Lines of the listing and of the output end with NUL, as hash -z writes");
}

}  // namespace quillon::tool
