/*
 * Gathers the files of a command from its arguments and an optional list file. The options are
 * bound to the members, so the object must outlive the parse. Collect comes after it and fills the
 * caller's vector only on success.
 */
#include "tool/support/file_arguments.h"

#include <vector>

#include "tool/core/name_list.h"
#include "tool/core/text_format.h"
#include "tool/support/input_source.h"
#include "tool/support/platform.h"

namespace quillon::tool {

void FileArguments::AddTo(CLI::App& command, const std::string& help, bool dashIsStandardInput) {
  DashIsStandardInput = dashIsStandardInput;
  command.add_option("FILE", Arguments, help)->type_name("");
  AddListOptionsTo(command);
}

void FileArguments::AddListOptionsTo(CLI::App& command) {
  command.add_option("--files-from", FilesFrom, "Also the files named in LIST, one a line; - for standard input")
      ->option_text("LIST");
  command.add_flag("-0,--null", NulSeparated,
                   "The names in the --files-from list end with NUL, as find -print0 writes");
}

bool FileArguments::Collect(std::vector<FileArgument>& files, std::string& error) const {
  StandardInputUses uses;
  std::vector<FileArgument> collected;
  for (const std::string& name : Arguments) {
    const bool standardInput = DashIsStandardInput && name == "-";
    if (standardInput) uses.Add(name, "a file");
    collected.push_back({name, standardInput});
  }
  if (!FilesFrom.empty()) uses.Add(FilesFrom, "the --files-from list");
  // Checked before the list is opened, so two claims on standard input fail before any of it is
  // read.
  if (!uses.Check(error)) return false;
  if (!FilesFrom.empty()) {
    LineReader list(MaxNameLineBytes, NulSeparated ? '\0' : '\n');
    std::string line;
    // Failure to begin with, so a list that does not open takes the same error path as one that
    // breaks off while read.
    LineReader::Next next = LineReader::Next::Failure;
    if (list.Open(FilesFrom, error)) {
      while ((next = list.ReadLine(line, error)) == LineReader::Next::Line) {
        // A "-" in the list is a file of that name, not standard input.
        for (std::string& name : SplitNameList(line, NulSeparated)) collected.push_back({std::move(name), false});
      }
    }
    if (next == LineReader::Next::Failure) {
      error = "cannot read " + ShownInput(FilesFrom) + ": " + error;
      return false;
    }
  }
  files = std::move(collected);
  return true;
}

}  // namespace quillon::tool
