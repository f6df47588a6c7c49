#include "tool/support/file_arguments.h"

#include <vector>

#include "tool/core/name_list.h"
#include "tool/core/text_format.h"
#include "tool/support/file_bytes.h"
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
  std::vector<FileArgument> collected;
  bool dashSeen = false;
  for (const std::string& name : Arguments) {
    const bool standardInput = DashIsStandardInput && name == "-";
    if (standardInput && dashSeen) {
      error = "standard input (-) can be given once only";
      return false;
    }
    dashSeen = dashSeen || standardInput;
    collected.push_back({name, standardInput});
  }
  if (!FilesFrom.empty()) {
    if (FilesFrom == "-" && dashSeen) {
      error = "standard input cannot be both the --files-from list and a file (-)";
      return false;
    }
    std::string text;
    if (!ReadText(FilesFrom, text, error)) {
      error = "cannot read " + (FilesFrom == "-" ? std::string("standard input") : ShownName(FilesFrom)) + ": " + error;
      return false;
    }
    for (std::string& name : SplitNameList(text, NulSeparated)) collected.push_back({std::move(name), false});
  }
  files = std::move(collected);
  return true;
}

bool SpooledInput::Spool(std::string& error) {
  if (!Copy.Create(error)) {
    error = "cannot keep a copy of standard input: " + error;
    return false;
  }
  InputFile input;
  input.OpenStandardInput();
  std::vector<char> piece(std::size_t{1} << 16);
  for (;;) {
    std::size_t got = 0;
    if (!input.Read(piece.data(), piece.size(), got, error)) {
      error = "cannot read standard input: " + error;
      return false;
    }
    if (got == 0) break;
    if (!Copy.Write(piece.data(), got, error)) {
      error = "cannot write the copy of standard input: " + error;
      return false;
    }
  }
  if (!Copy.Finish(error)) {
    error = "cannot write the copy of standard input: " + error;
    return false;
  }
  return true;
}

}  // namespace quillon::tool
