// The files a command is given: its arguments and the names of a list file
// (--files-from, one a line or NUL-separated with -0), where "-" among the
// arguments stands for standard input and "-" as the list for a list read
// from it.
#ifndef QUILLON_TOOL_SUPPORT_FILE_ARGUMENTS_H_
#define QUILLON_TOOL_SUPPORT_FILE_ARGUMENTS_H_

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/support/platform.h"

namespace quillon::tool {

// A file to look at, as the user named it.
struct FileArgument {
  std::string Name;            // as given, for output and messages ("-" for standard input)
  bool StandardInput = false;  // a "-" argument, not a name from a list
};

class FileArguments {
 public:
  // The positional FILE..., --files-from and -0 on `command`.
  void AddTo(CLI::App& command, const std::string& help, bool dashIsStandardInput);
  // Only --files-from and -0, for a command whose positionals are its own;
  // it hands over its paths with SetArguments.
  void AddListOptionsTo(CLI::App& command);
  void SetArguments(std::vector<std::string> arguments) { Arguments = std::move(arguments); }

  // The files in order: arguments first, then the list's names, the list
  // read line by line (see MaxNameLineBytes). False, with the reason, when
  // the list cannot be read, or standard input is asked for twice or is
  // closed (see StandardInputUses).
  bool Collect(std::vector<FileArgument>& files, std::string& error) const;

 private:
  std::vector<std::string> Arguments;
  std::string FilesFrom;
  bool NulSeparated = false;
  bool DashIsStandardInput = false;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_ARGUMENTS_H_
