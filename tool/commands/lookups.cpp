// The single lookups: find, exists, packages and hash.
#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/listing.h"
#include "tool/core/text_format.h"
#include "tool/support/digest.h"
#include "tool/support/file_arguments.h"
#include "tool/support/file_facts.h"
#include "tool/support/input_source.h"
#include "tool/support/library.h"
#include "tool/support/ordered_map.h"
#include "tool/support/progress_line.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// What a lookup command is given: a database (except hash), files (except
// packages), and for exists a size.
struct LookupOptions {
  std::string DataBase;
  FileArguments Files;
  std::optional<std::uint32_t> Size;
  OutputFormat Format = OutputFormat::Text;
  bool Zero = false;
  // hash only: a listing of the files below the paths, on this many threads.
  bool Listing = false;
  unsigned Jobs = 0;
  WalkFlags Walk;  // hash --listing only
  // hash only: the digests (--digest, crc64 when empty) and the *sum tools'
  // tagged lines.
  std::string Digests;
  bool Tag = false;
  // find only: content hashes to look up by their value (--hash).
  std::vector<std::string> Hashes;
};

// A content hash as hash prints it: 16 hex digits (either case); nullopt
// for anything else.
std::optional<std::uint64_t> ParseContentHash(std::string_view text) {
  constexpr std::size_t Digits = 16;
  if (text.size() != Digits || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

bool OpenOrComplain(const std::string& command, const std::string& name, OpenedDataBase& dataBase) {
  std::string error;
  if (dataBase.Open(PathFromUtf8(name), error)) return true;
  Complain(command + ": " + CannotUseDataBase(name, error));
  return false;
}

// The files of a lookup, each as a path the library can take: "-" is
// standard input, copied once to a temporary file that goes with the object.
class LookupFiles {
 public:
  // The files, or false with the complaint made; none is enough when the
  // command has `others` to look up.
  bool Collect(const std::string& command, const LookupOptions& options, bool others = false) {
    std::string error;
    if (!options.Files.Collect(Files, error)) {
      Complain(command + ": " + error);
      return false;
    }
    if (Files.empty() && !others) {
      Complain(command + ": no file to look up: give files, - for standard input, or --files-from");
      return false;
    }
    return true;
  }

  const std::vector<FileArgument>& All() const { return Files; }

  // Where the library finds `file`; false with the reason.
  bool PathOf(const FileArgument& file, fs::path& path, std::string& error) {
    if (!file.StandardInput) {
      path = PathFromUtf8(file.Name);
      return true;
    }
    if (!Spooled && !Input.Spool(error)) return false;
    Spooled = true;
    path = Input.Path();
    return true;
  }

 private:
  std::vector<FileArgument> Files;
  SpooledInput Input;
  bool Spooled = false;
};

// The rows of a lookup over files: each file's answer, or why it has none.
// CSV and JSON start with the path and end with the reason, "error"; text
// ends with the path, the reason in brackets after it, as scan does.
class LookupRows {
 public:
  LookupRows(const LookupOptions& options, std::vector<Column> answers)
      : Format(options.Format),
        Rows(std::cout, Format, Columns(Format, std::move(answers)), options.Zero ? '\0' : '\n') {}

  // `answers` are the values of the columns between path and error.
  void Write(const std::string& path, std::vector<RowValue> answers, const RowValue& error = RowValue()) {
    if (Format == OutputFormat::Text) {
      answers.push_back(path);
    } else {
      answers.insert(answers.begin(), path);
    }
    answers.push_back(error);
    Rows.Write(answers);
  }

 private:
  static std::vector<Column> Columns(OutputFormat format, std::vector<Column> answers) {
    const Column path{"path", 0, ColumnKind::Name};
    if (format == OutputFormat::Text) {
      answers.push_back(path);
    } else {
      for (Column& column : answers) column.Width = 0;
      answers.insert(answers.begin(), path);
    }
    answers.push_back({"error", 0, ColumnKind::Note});
    return answers;
  }

  OutputFormat Format;
  RowWriter Rows;
};

// Why `text` is not a content hash to look up.
std::string ContentHashRefusal(const std::string& text) {
  return "'" + ShownName(text) + "' is not a content hash: give its 16 hex digits, as quillon hash prints them";
}

// find's answers for a record found: status, tag and package.
std::vector<RowValue> FoundAnswers(const ContentMatch& match) {
  return {"found", match.Tag, match.PackageReadable ? RowValue(match.Package) : RowValue()};
}

// The file in the library's form, examined on one open; otherwise false
// with the reason.
bool ExamineArgument(LookupFiles& files, const FileArgument& file, ExaminedFile& examined, std::string& error) {
  fs::path path;
  LibraryString libraryPath;
  return files.PathOf(file, path, error) && ToLibraryPath(path, libraryPath, error) &&
         ExamineFile(path, libraryPath, examined, error);
}

// find looks each file up by its content hash, then each --hash by its
// value: the row of a hash names the hash where a file's names the file.
int RunFind(const LookupOptions& options) {
  std::vector<std::uint64_t> hashes;
  for (const std::string& text : options.Hashes) {
    const auto hash = ParseContentHash(text);
    if (!hash) {  // the option's check refuses it first
      Complain("find: --hash: " + ContentHashRefusal(text));
      return ExitFailure;
    }
    hashes.push_back(*hash);
  }
  LookupFiles files;
  if (!files.Collect("find", options, true)) return ExitFailure;
  if (files.All().empty() && hashes.empty()) {
    Complain("find: nothing to look up: give files, - for standard input, --files-from or --hash");
    return ExitFailure;
  }
  OpenedDataBase dataBase;
  if (!OpenOrComplain("find", options.DataBase, dataBase)) return ExitFailure;
  std::size_t packageWidth = 7;  // as wide as the longest package name, up to a limit
  for (std::uint32_t i = 0; i < dataBase.PackagesCount() && packageWidth < 32; ++i) {
    packageWidth = std::max(packageWidth, dataBase.PackageName(i).value_or("").size());
  }
  LookupRows rows(options,
                  {{"status", 9}, {"tag", 3}, {"package", std::min<std::size_t>(packageWidth, 32), ColumnKind::Name}});
  CommandStatus status;
  for (const FileArgument& file : files.All()) {
    ExaminedFile examined;
    std::string error;
    if (!ExamineArgument(files, file, examined, error)) {
      Complain(ShownName(file.Name) + ": " + error);
      rows.Write(file.Name, {"error", RowValue(), RowValue()}, error);
      status.Failure();
      continue;
    }
    const auto match = examined.Hash ? dataBase.FindHash(*examined.Hash) : std::nullopt;
    if (match) {
      rows.Write(file.Name, FoundAnswers(*match));
    } else {
      // A file over 16 KiB that is not an executable has no content hash.
      rows.Write(file.Name, {examined.Hash ? "not-found" : "no-hash", RowValue(), RowValue()},
                 examined.Hash ? RowValue() : RowValue(NoContentHashReason));
      status.No();
    }
  }
  for (const std::uint64_t hash : hashes) {
    if (const auto match = dataBase.FindHash(hash)) {
      rows.Write(Hex64(hash), FoundAnswers(*match));
    } else {
      rows.Write(Hex64(hash), {"not-found", RowValue(), RowValue()});
      status.No();
    }
  }
  return status.Finish();
}

int RunExists(const LookupOptions& options) {
  LookupFiles files;
  if (!files.Collect("exists", options)) return ExitFailure;
  OpenedDataBase dataBase;
  if (!OpenOrComplain("exists", options.DataBase, dataBase)) return ExitFailure;
  LookupRows rows(options, {{"status", 9}, {"size", 10}});
  CommandStatus status;
  for (const FileArgument& file : files.All()) {
    // Standard input is looked up under the name "-", with its size.
    LibraryString libraryPath;
    std::string error;
    std::uint32_t size = 0;
    fs::path path;
    const bool named = file.StandardInput ? ToLibraryPath(PathFromUtf8(file.Name), libraryPath, error)
                                          : files.PathOf(file, path, error) && ToLibraryPath(path, libraryPath, error);
    if (!named) {
      Complain(ShownName(file.Name) + ": " + error);
      rows.Write(file.Name, {"error", RowValue()}, error);
      status.Failure();
      continue;
    }
    if (options.Size) {
      size = *options.Size;
    } else if (!files.PathOf(file, path, error) || !SizeOfFile(path, size, error)) {
      // A size is 32 bits wide in the database, as in the library: a file
      // of 4 GiB or more is looked up with the low 32 bits of its size.
      Complain(ShownName(file.Name) + ": " + error + " (give --size to look up a name without a file)");
      rows.Write(file.Name, {"error", RowValue()}, error);
      status.Failure();
      continue;
    }
    const bool known = dataBase.KnowsName(libraryPath, size);
    rows.Write(file.Name, {known ? "found" : "not-found", size});
    if (!known) status.No();
  }
  return status.Finish();
}

int RunPackages(const LookupOptions& options) {
  OpenedDataBase dataBase;
  if (!OpenOrComplain("packages", options.DataBase, dataBase)) return ExitFailure;
  RowWriter rows(std::cout, options.Format, {{"index", 5}, {"name", 0, ColumnKind::Name}}, options.Zero ? '\0' : '\n');
  CommandStatus status;
  const std::uint32_t count = dataBase.PackagesCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto name = dataBase.PackageName(i);
    if (!name) {
      Complain(ShownName(options.DataBase) + ": the name of package " + std::to_string(i) + " cannot be read");
      status.No();
    }
    rows.Write({i, name ? RowValue(*name) : RowValue()});
  }
  return status.Finish();
}

// The listing's columns for the digests chosen: the content hash and the
// size, each digest of the whole file in the order given, then the path.
std::vector<ListingColumn> ListingColumnsFor(const std::vector<DigestAlgorithm>& digests) {
  std::vector<ListingColumn> columns{ListingColumn::Hash, ListingColumn::Size};
  for (const DigestAlgorithm algorithm : digests) {
    switch (algorithm) {
      case DigestAlgorithm::Sha256: columns.push_back(ListingColumn::Sha256); break;
      case DigestAlgorithm::Sha1: columns.push_back(ListingColumn::Sha1); break;
      case DigestAlgorithm::Md5: columns.push_back(ListingColumn::Md5); break;
      case DigestAlgorithm::Crc64: break;  // the hash column, always there
    }
  }
  columns.push_back(ListingColumn::Path);
  return columns;
}

// A listing of every file below the paths, a line each after the header,
// each path as the walk reached it from the path given: the files that
// cannot be read are named on standard error and left out.
int RunHashListing(const LookupOptions& options) {
  std::vector<DigestAlgorithm> digests{DigestAlgorithm::Sha256};
  std::string error;
  if (!options.Digests.empty()) {
    digests.clear();
    if (!ParseDigestList(options.Digests, digests, error)) {
      Complain("hash: --digest: " + error);
      return ExitFailure;
    }
  }
  std::vector<FileArgument> files;
  if (!options.Files.Collect(files, error)) {
    Complain("hash: " + error);
    return ExitFailure;
  }
  std::vector<std::string> roots;
  for (const FileArgument& file : files) {
    if (file.StandardInput) {
      Complain("hash: --listing lists files and directories; standard input has no path to list it under");
      return ExitFailure;
    }
    roots.push_back(file.Name);
  }
  if (roots.empty()) {
    Complain("hash: no path to list: give files, directories, or --files-from");
    return ExitFailure;
  }
  const std::vector<ListingColumn> columns = ListingColumnsFor(digests);
  std::cout << ListingHeader(columns) << '\n';
  CommandStatus status;
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(false));
  TreeExamination how;
  how.Digests = digests;
  how.NamesAsGiven = true;
  const std::uint64_t skipped = ExamineTree(
      roots, options.Walk.Options(), ThreadCount(options.Jobs), &progress, how,
      [&](const std::string& listed, const FileFacts& facts) {
        if (!facts.Readable) {
          Complain(ShownName(listed) + ": " + facts.Error);
          status.Failure();
          return;
        }
        ListingEntry entry;
        entry.Hash = facts.Hash;
        entry.Size = facts.Size;
        entry.Path = listed;
        entry.Digests = ListedDigests(facts.Digests);
        std::cout << ListingLine(entry, columns) << '\n';
      },
      [&](const std::string& shown, const std::string& reason) {
        Complain(ShownName(shown) + ": " + reason);
        status.Failure();
      });
  // The listing has no summary; what it left out is said all the same.
  if (skipped > 0) std::cerr << "quillon: hash --listing: " << SkippedDirectories(skipped) << '\n';
  return status.Finish();
}

// What hash learns of one file on one open: its values, or why it has none.
struct HashedFile {
  bool Readable = false;
  std::string Error;
  DigestedFile Values;
};

// The content hash alone, as the library's reader takes it: today's hash.
HashedFile HashContent(const fs::path& path) {
  HashedFile hashed;
  LibraryString libraryPath;
  ExaminedFile examined;
  if (ToLibraryPath(path, libraryPath, hashed.Error) && ExamineFile(path, libraryPath, examined, hashed.Error)) {
    hashed.Readable = true;
    hashed.Values.Size = examined.Size;
    hashed.Values.Hash = examined.Hash;
  }
  return hashed;
}

// The values of `chosen` for a file, as hex; "-" (null in CSV and JSON)
// for a content hash the file does not have.
std::vector<std::string> HexValues(const std::vector<DigestAlgorithm>& chosen, const DigestedFile& values) {
  std::vector<std::string> hex;
  for (const DigestAlgorithm algorithm : chosen) {
    const DigestValue* digest = values.Find(algorithm);
    if (digest != nullptr) {
      hex.push_back(digest->Hex());
    } else {
      hex.push_back(values.Hash ? Hex64(*values.Hash) : "-");
    }
  }
  return hex;
}

// Files on their way from the list to the output at most.
constexpr std::size_t HashWindow = 1024;

int RunHash(const LookupOptions& options) {
  if (options.Listing) return RunHashListing(options);
  std::vector<DigestAlgorithm> chosen{DigestAlgorithm::Crc64};
  std::string error;
  if (!options.Digests.empty() && !ParseDigestList(options.Digests, chosen, error)) {
    Complain("hash: --digest: " + error);
    return ExitFailure;
  }
  // crc64 alone is today's output; any other digest makes the *sum tools'.
  const bool digests = std::any_of(chosen.begin(), chosen.end(),
                                   [](DigestAlgorithm algorithm) { return algorithm != DigestAlgorithm::Crc64; });
  if (options.Tag && std::find(chosen.begin(), chosen.end(), DigestAlgorithm::Crc64) != chosen.end()) {
    Complain(
        "hash: --tag writes the *sum tools' tagged lines, which have no form for the content hash (crc64): "
        "give --digest sha256, sha1 or md5");
    return ExitFailure;
  }
  LookupFiles files;
  if (!files.Collect("hash", options)) return ExitFailure;
  // Where each file is found, standard input spooled before the work
  // starts, so that the workers only read.
  std::vector<fs::path> paths(files.All().size());
  std::vector<std::string> pathErrors(files.All().size());
  for (std::size_t i = 0; i < paths.size(); ++i) files.PathOf(files.All()[i], paths[i], pathErrors[i]);

  std::vector<Column> columns;
  if (digests) {
    for (const DigestAlgorithm algorithm : chosen) columns.push_back({std::string(DigestName(algorithm)), 0});
  } else {
    columns.push_back({"hash", 16});
  }
  // Text is a checksum listing, as the *sum tools print it: a file without
  // a hash has no line there, only its message on standard error.
  LookupRows rows(options, columns);
  const bool text = options.Format == OutputFormat::Text;
  const char lineEnd = options.Zero ? '\0' : '\n';
  CommandStatus status;
  // A digester a thread, with its engines and buffer kept between files.
  OrderedMap<std::size_t, HashedFile> map(ThreadCount(options.Jobs), HashWindow);
  std::vector<FileDigester> digesters;
  digesters.reserve(map.ThreadCount());
  for (unsigned i = 0; i < map.ThreadCount(); ++i) digesters.emplace_back(chosen);
  auto work = [&](const std::size_t& index, unsigned thread) {
    FileDigester& digester = digesters[thread];
    HashedFile hashed;
    if (!pathErrors[index].empty()) {
      hashed.Error = pathErrors[index];
      return hashed;
    }
    try {
      if (!digests) return HashContent(paths[index]);
      hashed.Readable = digester.Examine(paths[index], hashed.Values, hashed.Error);
    } catch (const std::exception& failure) {
      hashed.Readable = false;
      hashed.Error = failure.what();
    }
    return hashed;
  };
  auto take = [&](std::size_t& index, HashedFile& hashed) {
    const std::string& name = files.All()[index].Name;
    if (!hashed.Readable) {
      Complain(ShownName(name) + ": " + hashed.Error);
      if (!text) rows.Write(name, std::vector<RowValue>(columns.size()), hashed.Error);
      status.Failure();
      return;
    }
    if (!digests) {
      if (hashed.Values.Hash) {
        rows.Write(name, {Hex64(*hashed.Values.Hash)});
      } else {
        Complain(ShownName(name) + ": " + NoContentHashReason);
        if (!text) rows.Write(name, {RowValue()}, NoContentHashReason);
        status.No();
      }
      return;
    }
    const std::vector<std::string> hex = HexValues(chosen, hashed.Values);
    if (!text) {
      std::vector<RowValue> values;
      for (const std::string& value : hex) values.push_back(value == "-" ? RowValue() : RowValue(value));
      rows.Write(name, values);
    } else if (options.Tag) {
      for (std::size_t i = 0; i < chosen.size(); ++i)
        std::cout << TaggedSumLine(chosen[i], hex[i], name, options.Zero) << lineEnd;
    } else {
      std::cout << SumLine(hex, name, options.Zero) << lineEnd;
    }
    if (text) std::cout.flush();
  };
  map.Start([&](const auto& feed) {
    for (std::size_t index = 0; index < paths.size() && feed(index); ++index) {
    }
  });
  map.Run(work, take, [](const MapProgress&) {});
  return status.Finish();
}

// A lookup command with the arguments it takes; `run` sees them once parsed.
CLI::App& AddLookup(CommandLine& line, const char* name, const char* help, const char* filesHelp,
                    int (*run)(const LookupOptions&), std::shared_ptr<LookupOptions>& options) {
  options = std::make_shared<LookupOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& command = line.Add(name, help, [options, format, run] {
    options->Format = format->Format();
    return run(*options);
  });
  if (std::string(name) != "hash") {
    command.add_option("DATABASE", options->DataBase, "The database file")->type_name("")->required();
  }
  if (filesHelp != nullptr) options->Files.AddTo(command, filesHelp, true);
  format->AddTo(command, true);
  command.add_flag("-z,--zero", options->Zero, "End each output line with NUL instead of a newline")
      ->excludes(command.get_option("--csv"));
  return command;
}

}  // namespace

void AddLookupCommands(CommandLine& line) {
  std::shared_ptr<LookupOptions> options;
  CLI::App& find = AddLookup(line, "find", "Look files up by content: their tag and package",
                             "Files to look up by content; - for standard input", RunFind, options);
  find.add_option("--hash", options->Hashes,
                  "A content hash to look up by its value, 16 hex digits as hash prints them (repeatable; after "
                  "the files, each row naming its hash in place of a path)")
      ->option_text("HEX")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](const std::string& text) { return ParseContentHash(text) ? std::string() : ContentHashRefusal(text); }, "",
          "content hash"));
  CLI::App& exists = AddLookup(line, "exists", "Look files up by name and size",
                               "Files to look up by name and size; - for standard input (named -)", RunExists, options);
  exists.add_option("--size", options->Size, "Size to look up with each name instead of the file's own")
      ->option_text("BYTES")
      ->check(RangeValidator(0, 0xFFFFFFFEu));
  AddLookup(line, "packages", "List the index and name of every package", nullptr, RunPackages, options);
  CLI::App& hash = AddLookup(line, "hash", "Print the content hash or digests of files, as a checksum listing",
                             "Files to hash; - for standard input", RunHash, options);
  CLI::Option* listing = hash.add_flag(
      "--listing", options->Listing,
      "A listing of every file below the paths, as build --from-listing and audit read it: a header line "
      "naming the columns, then a line a file: content hash, size, the digests of --digest (default sha256), "
      "path as the walk reached it from the path given (etc/passwd below etc, ./a below .)");
  for (const char* other : {"--csv", "--json", "--zero"}) listing->excludes(hash.get_option(other));
  CLI::Option* digest =
      hash.add_option("--digest", options->Digests,
                      "What to print of each file, in this order (with --listing, the digest columns): crc64 (the "
                      "content hash, the default; a file "
                      "over 16 KiB that is not a Windows executable has none), sha256, sha1, md5 (of the whole "
                      "file, which every readable file has). With one of sha256, sha1 or md5 the lines are "
                      "sha256sum's, sha1sum's or md5sum's for the same files, names escaped as they escape "
                      "them (a name with a backslash, newline or CR: the line starts with a backslash, and "
                      "those are \\\\, \\n, \\r), so that their -c reads them; with several, each line holds "
                      "the values in the order given, two spaces apart, then the name, and a file without a "
                      "content hash has - for crc64. CSV and JSON name each column by its digest")
          ->option_text("ALG[,ALG...]")
          ->check(DigestListValidator());
  CLI::Option* tag = hash.add_flag(
      "--tag", options->Tag,
      "The *sum tools' tagged lines, one for each digest of each file: SHA256 (NAME) = HEX, as their --tag "
      "writes them (with sha256, sha1 and md5 only)");
  tag->needs(digest);
  tag->excludes(listing);
  for (const char* other : {"--csv", "--json"}) tag->excludes(hash.get_option(other));
  hash.add_option("-j,--jobs", options->Jobs,
                  "Threads that hash (default: one a core); the output keeps the order of the files")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  options->Walk.AddTo(hash);
}

}  // namespace quillon::tool
