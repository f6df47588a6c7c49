// The single lookups: find, exists, packages and hash.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/text_format.h"
#include "tool/core/data_base_image.h"
#include "tool/support/library.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// What a lookup command is given: a database (except hash), files (except
// packages), and for exists a size.
struct LookupOptions {
  std::string DataBase;
  std::vector<std::string> Files;
  std::optional<std::uint32_t> Size;
  OutputFormat Format = OutputFormat::Text;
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
  Complain(command + ": cannot open database " + name + ": " + error);
  return false;
}

// The rows of a lookup over files: each file's answer, or why it has none.
// CSV and JSON carry the reason in a last column, "error"; text puts it
// after the path, as scan does.
class LookupRows {
 public:
  LookupRows(OutputFormat format, std::vector<Column> columns)
      : Format(format), Rows(std::cout, format, WithErrorColumn(format, std::move(columns))) {}

  // `values` end with the path; the error column stays null.
  void Answer(const std::vector<RowValue>& values) { Rows.Write(values); }
  // `values` hold the columns before the path.
  void Failure(const std::vector<RowValue>& values, const std::string& path, const std::string& reason) {
    std::vector<RowValue> row(values);
    if (Format == OutputFormat::Text) {
      row.push_back(path + " (" + reason + ")");
    } else {
      row.push_back(path);
      row.push_back(reason);
    }
    Rows.Write(row);
  }

 private:
  static std::vector<Column> WithErrorColumn(OutputFormat format, std::vector<Column> columns) {
    if (format != OutputFormat::Text) columns.push_back({"error", 0});
    return columns;
  }

  OutputFormat Format;
  RowWriter Rows;
};

// The file named on the command line, in the library's form, examined on
// one open; otherwise false with the reason.
bool ExamineNamedFile(const std::string& name, ExaminedFile& examined, std::string& error) {
  const fs::path path = PathFromUtf8(name);
  LibraryString libraryPath;
  return ToLibraryPath(path, libraryPath, error) && ExamineFile(path, libraryPath, examined, error);
}

int RunFind(const LookupOptions& options) {
  OpenDataBase dataBase;
  if (!OpenOrComplain("find", options.DataBase, dataBase)) return ExitFailure;
  std::size_t packageWidth = 7;  // as wide as the longest package name, up to a limit
  for (std::uint32_t i = 0; i < dataBase.PackagesCount() && packageWidth < 32; ++i) {
    packageWidth = std::max(packageWidth, dataBase.PackageName(i).value_or("").size());
  }
  LookupRows rows(options.Format,
                  {{"status", 9}, {"tag", 3}, {"package", std::min<std::size_t>(packageWidth, 32)}, {"path", 0}});
  Outcome outcome;
  for (const std::string& name : options.Files) {
    ExaminedFile examined;
    std::string error;
    if (!ExamineNamedFile(name, examined, error)) {
      Complain(name + ": " + error);
      rows.Failure({"error", RowValue(), RowValue()}, name, error);
      outcome.Failure();
      continue;
    }
    const auto match = examined.Hash ? dataBase.FindHash(*examined.Hash) : std::nullopt;
    if (match) {
      rows.Answer({"found", match->Tag, match->PackageReadable ? RowValue(match->Package) : RowValue(), name});
    } else {
      // A file over 16 KiB that is not an executable has no content hash.
      rows.Answer({examined.Hash ? "not-found" : "no-hash", RowValue(), RowValue(), name});
      outcome.No();
    }
  }
  return outcome.Finish();
}

int RunExists(const LookupOptions& options) {
  OpenDataBase dataBase;
  if (!OpenOrComplain("exists", options.DataBase, dataBase)) return ExitFailure;
  LookupRows rows(options.Format, {{"status", 9}, {"size", 10}, {"path", 0}});
  Outcome outcome;
  for (const std::string& name : options.Files) {
    const fs::path path = PathFromUtf8(name);
    LibraryString libraryPath;
    std::string error;
    std::uint32_t size = 0;
    if (!ToLibraryPath(path, libraryPath, error)) {
      Complain(name + ": " + error);
      rows.Failure({"error", RowValue()}, name, error);
      outcome.Failure();
      continue;
    }
    if (options.Size) {
      size = *options.Size;
    } else {
      std::error_code failure;
      const std::uintmax_t fullSize = fs::file_size(path, failure);
      if (failure) {
        Complain(name + ": " + failure.message() + " (give --size to look up a name without a file)");
        rows.Failure({"error", RowValue()}, name, failure.message());
        outcome.Failure();
        continue;
      }
      // A size is 32 bits wide in the database, as in the library: a file
      // of 4 GiB or more is looked up with the low 32 bits of its size.
      size = static_cast<std::uint32_t>(fullSize);
    }
    const bool known = dataBase.KnowsName(libraryPath, size);
    rows.Answer({known ? "found" : "not-found", size, name});
    if (!known) outcome.No();
  }
  return outcome.Finish();
}

int RunPackages(const LookupOptions& options) {
  OpenDataBase dataBase;
  if (!OpenOrComplain("packages", options.DataBase, dataBase)) return ExitFailure;
  RowWriter rows(std::cout, options.Format, {{"index", 5}, {"name", 0}});
  Outcome outcome;
  const std::uint32_t count = dataBase.PackagesCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto name = dataBase.PackageName(i);
    if (!name) {
      Complain(options.DataBase + ": the name of package " + std::to_string(i) + " cannot be read");
      outcome.No();
    }
    rows.Write({i, name ? RowValue(*name) : RowValue()});
  }
  return outcome.Finish();
}

int RunHash(const LookupOptions& options) {
  // Text is a checksum listing, as the *sum tools print it: a file without
  // a hash has no line there, only its message on standard error.
  LookupRows rows(options.Format, {{"hash", 16}, {"path", 0}});
  const bool listFailures = options.Format != OutputFormat::Text;
  Outcome outcome;
  for (const std::string& name : options.Files) {
    ExaminedFile examined;
    std::string error;
    if (!ExamineNamedFile(name, examined, error)) {
      Complain(name + ": " + error);
      if (listFailures) rows.Failure({RowValue()}, name, error);
      outcome.Failure();
      continue;
    }
    if (examined.Hash) {
      rows.Answer({Hex64(*examined.Hash), name});
    } else {
      const std::string reason = "no content hash: larger than 16 KiB and not a Windows executable";
      Complain(name + ": " + reason);
      if (listFailures) rows.Failure({RowValue()}, name, reason);
      outcome.No();
    }
  }
  return outcome.Finish();
}


// A lookup command with the arguments it takes; `run` sees them once parsed.
CLI::App& AddLookup(CommandLine& line, const char* name, const char* help, bool takesDataBase, bool takesFiles,
                    int (*run)(const LookupOptions&), std::shared_ptr<LookupOptions>& options) {
  options = std::make_shared<LookupOptions>();
  auto format = std::make_shared<FormatFlags>();
  CLI::App& command = line.Add(name, help, [options, format, run] {
    options->Format = format->Format();
    return run(*options);
  });
  if (takesDataBase) command.add_option("database", options->DataBase, "The database file")->required();
  if (takesFiles) command.add_option("files", options->Files, "Files to look up")->required();
  format->AddTo(command, true);
  return command;
}

}  // namespace

void AddLookupCommands(CommandLine& line) {
  std::shared_ptr<LookupOptions> options;
  AddLookup(line, "find", "Look files up by content: tag and package", true, true, RunFind, options);
  CLI::App& exists = AddLookup(line, "exists", "Look files up by name and size", true, true, RunExists, options);
  exists.add_option("--size", options->Size, "Size to look up with each name instead of the file's own")
      ->check(CLI::Range(0u, 0xFFFFFFFEu));
  AddLookup(line, "packages", "List the package names", true, false, RunPackages, options);
  AddLookup(line, "hash", "Print the content hash of files", false, true, RunHash, options);
}

}  // namespace quillon::tool
