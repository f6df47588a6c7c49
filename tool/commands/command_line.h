// The command line that every command adds itself to, and what commands
// share: exit codes, complaints, the output format flags.
#ifndef QUILLON_TOOL_COMMANDS_COMMAND_LINE_H_
#define QUILLON_TOOL_COMMANDS_COMMAND_LINE_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/support/disk_image.h"
#include "tool/support/file_arguments.h"
#include "tool/support/file_walker.h"
#include "tool/support/row_writer.h"

namespace quillon::tool {

// 0: done; 1: the question has the answer "no" (not found, not valid);
// 2: the command was used wrongly or its input could not be read.
constexpr int ExitOk = 0;
constexpr int ExitNo = 1;
constexpr int ExitFailure = 2;

// "quillon: " and the message, on standard error.
void Complain(const std::string& message);

// Flushes standard output: false, with the complaint (one wording for every
// command), when it could not be written.
bool OutputWritten();

// `code`, or a failure (with its complaint) when standard output could not
// be written.
int Finished(int code);

// What a command came to over all it was given: the worst of its answers,
// a failure over a "no" over done. Every command's exit code is one of
// these three, and Finish is where the code is given.
class CommandStatus {
 public:
  void No() { Code = std::max(Code, ExitNo); }
  void Failure() { Code = ExitFailure; }
  int Finish() const { return Finished(Code); }

 private:
  int Code = ExitOk;
};

class CommandLine;

// What adds commands to the command line, and the names of the commands
// it adds, in the order it adds them: a run builds only the command it
// names, every command's options being set up for nothing otherwise.
struct CommandAdder {
  std::vector<std::string> Names;
  void (*Add)(CommandLine& line);
};

class CommandLine {
 public:
  CommandLine();

  // A command: its options go on the returned app, and `run` gives the
  // exit code once the command line has named it and its options are set.
  CLI::App& Add(const std::string& name, const std::string& help, std::function<int()> run);

  // Parses the arguments and runs the command they name, of those that
  // `adders` add: only its adder runs, unless the list of commands (or
  // more than the version) is asked for, when all run, in their order.
  int Run(const std::vector<std::string>& arguments, const std::vector<CommandAdder>& adders);

 private:
  CLI::App* CommandNamed(const std::string& name) const;
  // Adds what `arguments` need of Adders.
  void AddCommandsFor(const std::vector<std::string>& arguments);
  std::vector<std::string> CommandNames() const;
  // Whether `name` is a command; when not, the complaint is made, with the
  // command it may have meant.
  bool IsKnownCommand(const std::string& name) const;

  CLI::App App;
  const std::vector<CommandAdder>* Adders = nullptr;  // while Run runs
  std::vector<std::pair<CLI::App*, std::function<int()>>> Commands;
};

// --json, and --csv where the command has a table.
class FormatFlags {
 public:
  void AddTo(CLI::App& command, bool csv);
  OutputFormat Format() const { return Json ? OutputFormat::Json : Csv ? OutputFormat::Csv : OutputFormat::Text; }

 private:
  bool Csv = false;
  bool Json = false;
};

// --partition and --offset (and --deleted where the command takes deleted
// files), which choose what of each disk image is read.
class ImageFlags {
 public:
  void AddTo(CLI::App& command, bool deleted);
  ImageChoice Choice() const;
  // False, with the complaint made, when an image option was given to
  // `command` with no image to apply to.
  bool Apply(const std::string& command, bool anyImage) const;
  // The help of an option that names images: the formats, or why this build
  // reads none.
  static std::string ImageHelp(const std::string& what);

 private:
  unsigned Partition = 0;
  std::uint64_t Offset = 0;
  bool Deleted = false;
  CLI::Option* PartitionOption = nullptr;
  CLI::Option* OffsetOption = nullptr;
};

// -L, -x and --exclude: how every command that walks trees walks them.
class WalkFlags {
 public:
  void AddTo(CLI::App& command);
  WalkOptions Options() const { return Walk; }

 private:
  WalkOptions Walk;
};

// How many directories a walk did not enter: "3 directories skipped (-x,
// --exclude)"; and as the part of a summary that says so, after "; ", or
// nothing when none were.
std::string SkippedDirectories(std::uint64_t skipped);
std::string SkippedDirectoriesNote(std::uint64_t skipped);

// The positionals of a command that takes a database and paths (scan,
// inventory): `first` is the database unless -d gave `dataBases`, in which
// case it is the first path; the paths follow from `rest` and the lists of
// `listed`. False, with the complaint made, when there is no database or a
// list cannot be read. No path at all is for the command to judge.
bool TakeDataBaseAndPaths(const std::string& command, std::vector<std::string>& dataBases, const std::string& first,
                          std::vector<std::string> rest, FileArguments& listed, std::vector<std::string>& paths);

// The help of --force, which build and merge take for their -o.
inline constexpr const char* ForceHelp = "Replace the output even when it is an existing file that is not a database";

// A tag as the manifest spells it too: decimal digits, 0 to 255.
CLI::Validator TagValidator();

// A list of digest names, as hash --digest and scan --digest take it.
CLI::Validator DigestListValidator();

// A decimal number from `least` to `most`; the complaint reads "0 is not in 1..1024".
CLI::Validator RangeValidator(std::uint64_t least, std::uint64_t most);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_COMMANDS_COMMAND_LINE_H_
