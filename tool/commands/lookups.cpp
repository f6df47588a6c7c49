// The single lookups: find, exists, packages and hash.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/listing.h"
#include "tool/core/text_format.h"
#include "tool/support/file_arguments.h"
#include "tool/support/file_facts.h"
#include "tool/support/input_source.h"
#include "tool/support/library.h"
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
  bool FollowSymlinks = false;
};

// The exit code of a command over several files: the worst of them.
class Outcome {
 public:
  void No() { Code = std::max(Code, ExitNo); }
  void Failure() { Code = ExitFailure; }
  int Finish() const { return Finished(Code); }

 private:
  int Code = ExitOk;
};

bool OpenOrComplain(const std::string& command, const std::string& name, OpenDataBase& dataBase) {
  std::string error;
  if (dataBase.Open(PathFromUtf8(name), error)) return true;
  Complain(command + ": " + CannotUseDataBase(name, error));
  return false;
}

// The files of a lookup, each as a path the library can take: "-" is
// standard input, copied once to a temporary file that goes with the object.
class LookupFiles {
 public:
  // The files, or false with the complaint made.
  bool Collect(const std::string& command, const LookupOptions& options) {
    std::string error;
    if (!options.Files.Collect(Files, error)) {
      Complain(command + ": " + error);
      return false;
    }
    if (Files.empty()) {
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

// The file in the library's form, examined on one open; otherwise false
// with the reason.
bool ExamineArgument(LookupFiles& files, const FileArgument& file, ExaminedFile& examined, std::string& error) {
  fs::path path;
  LibraryString libraryPath;
  return files.PathOf(file, path, error) && ToLibraryPath(path, libraryPath, error) &&
         ExamineFile(path, libraryPath, examined, error);
}

int RunFind(const LookupOptions& options) {
  LookupFiles files;
  if (!files.Collect("find", options)) return ExitFailure;
  OpenDataBase dataBase;
  if (!OpenOrComplain("find", options.DataBase, dataBase)) return ExitFailure;
  std::size_t packageWidth = 7;  // as wide as the longest package name, up to a limit
  for (std::uint32_t i = 0; i < dataBase.PackagesCount() && packageWidth < 32; ++i) {
    packageWidth = std::max(packageWidth, dataBase.PackageName(i).value_or("").size());
  }
  LookupRows rows(options,
                  {{"status", 9}, {"tag", 3}, {"package", std::min<std::size_t>(packageWidth, 32), ColumnKind::Name}});
  Outcome outcome;
  for (const FileArgument& file : files.All()) {
    ExaminedFile examined;
    std::string error;
    if (!ExamineArgument(files, file, examined, error)) {
      Complain(ShownName(file.Name) + ": " + error);
      rows.Write(file.Name, {"error", RowValue(), RowValue()}, error);
      outcome.Failure();
      continue;
    }
    const auto match = examined.Hash ? dataBase.FindHash(*examined.Hash) : std::nullopt;
    if (match) {
      rows.Write(file.Name, {"found", match->Tag, match->PackageReadable ? RowValue(match->Package) : RowValue()});
    } else {
      // A file over 16 KiB that is not an executable has no content hash.
      rows.Write(file.Name, {examined.Hash ? "not-found" : "no-hash", RowValue(), RowValue()},
                 examined.Hash ? RowValue() : RowValue(NoContentHashReason));
      outcome.No();
    }
  }
  return outcome.Finish();
}

int RunExists(const LookupOptions& options) {
  LookupFiles files;
  if (!files.Collect("exists", options)) return ExitFailure;
  OpenDataBase dataBase;
  if (!OpenOrComplain("exists", options.DataBase, dataBase)) return ExitFailure;
  LookupRows rows(options, {{"status", 9}, {"size", 10}});
  Outcome outcome;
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
      outcome.Failure();
      continue;
    }
    if (options.Size) {
      size = *options.Size;
    } else if (!files.PathOf(file, path, error) || !SizeOfFile(path, size, error)) {
      // A size is 32 bits wide in the database, as in the library: a file
      // of 4 GiB or more is looked up with the low 32 bits of its size.
      Complain(ShownName(file.Name) + ": " + error + " (give --size to look up a name without a file)");
      rows.Write(file.Name, {"error", RowValue()}, error);
      outcome.Failure();
      continue;
    }
    const bool known = dataBase.KnowsName(libraryPath, size);
    rows.Write(file.Name, {known ? "found" : "not-found", size});
    if (!known) outcome.No();
  }
  return outcome.Finish();
}

int RunPackages(const LookupOptions& options) {
  OpenDataBase dataBase;
  if (!OpenOrComplain("packages", options.DataBase, dataBase)) return ExitFailure;
  RowWriter rows(std::cout, options.Format, {{"index", 5}, {"name", 0, ColumnKind::Name}}, options.Zero ? '\0' : '\n');
  Outcome outcome;
  const std::uint32_t count = dataBase.PackagesCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto name = dataBase.PackageName(i);
    if (!name) {
      Complain(ShownName(options.DataBase) + ": the name of package " + std::to_string(i) + " cannot be read");
      outcome.No();
    }
    rows.Write({i, name ? RowValue(*name) : RowValue()});
  }
  return outcome.Finish();
}

// A listing of every file below the paths, a line each: the files that
// cannot be read are named on standard error and left out.
int RunHashListing(const LookupOptions& options) {
  std::vector<FileArgument> files;
  std::string error;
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
  Outcome outcome;
  ProgressLine progress(std::cerr, StandardErrorProgressStyle(false));
  LearnTree(
      roots, options.FollowSymlinks, ThreadCount(options.Jobs), &progress,
      [&](const std::string& listed, const FileFacts& facts) {
        if (!facts.Readable) {
          Complain(ShownName(listed) + ": " + facts.Error);
          outcome.Failure();
          return;
        }
        ListingEntry entry;
        entry.Hash = facts.Hash;
        entry.Size = facts.Size;
        entry.Path = listed;
        std::cout << ListingLine(entry) << '\n';
      },
      [&](const std::string& shown, const std::string& reason) {
        Complain(ShownName(shown) + ": " + reason);
        outcome.Failure();
      });
  return outcome.Finish();
}

int RunHash(const LookupOptions& options) {
  if (options.Listing) return RunHashListing(options);
  LookupFiles files;
  if (!files.Collect("hash", options)) return ExitFailure;
  // Text is a checksum listing, as the *sum tools print it: a file without
  // a hash has no line there, only its message on standard error.
  LookupRows rows(options, {{"hash", 16}});
  const bool listFailures = options.Format != OutputFormat::Text;
  Outcome outcome;
  for (const FileArgument& file : files.All()) {
    ExaminedFile examined;
    std::string error;
    if (!ExamineArgument(files, file, examined, error)) {
      Complain(ShownName(file.Name) + ": " + error);
      if (listFailures) rows.Write(file.Name, {RowValue()}, error);
      outcome.Failure();
      continue;
    }
    if (examined.Hash) {
      rows.Write(file.Name, {Hex64(*examined.Hash)});
    } else {
      Complain(ShownName(file.Name) + ": " + NoContentHashReason);
      if (listFailures) rows.Write(file.Name, {RowValue()}, NoContentHashReason);
      outcome.No();
    }
  }
  return outcome.Finish();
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
  AddLookup(line, "find", "Look files up by content: their tag and package",
            "Files to look up by content; - for standard input", RunFind, options);
  CLI::App& exists = AddLookup(line, "exists", "Look files up by name and size",
                               "Files to look up by name and size; - for standard input (named -)", RunExists, options);
  exists.add_option("--size", options->Size, "Size to look up with each name instead of the file's own")
      ->option_text("BYTES")
      ->check(RangeValidator(0, 0xFFFFFFFEu));
  AddLookup(line, "packages", "List the index and name of every package", nullptr, RunPackages, options);
  CLI::App& hash = AddLookup(line, "hash", "Print the content hash of files, as a checksum listing",
                             "Files to hash; - for standard input", RunHash, options);
  CLI::Option* listing = hash.add_flag(
      "--listing", options->Listing,
      "A listing of every file below the paths (hash, size, path relative to a directory given), as build "
      "--from-listing and audit read it");
  for (const char* other : {"--csv", "--json", "--zero"}) listing->excludes(hash.get_option(other));
  hash.add_option("-j,--jobs", options->Jobs, "Threads that hash, with --listing (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  hash.add_flag("-L,--follow-symlinks", options->FollowSymlinks,
                "Follow symbolic links inside directories, with --listing");
}

}  // namespace quillon::tool
