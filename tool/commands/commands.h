// The tool's commands. Each adds itself to the command line with its own
// options; once run, it writes its results to standard output and its
// complaints to standard error, and returns the process's exit code. A new
// command is a file here and one line in main.cpp's list.
#ifndef QUILLON_TOOL_COMMANDS_COMMANDS_H_
#define QUILLON_TOOL_COMMANDS_COMMANDS_H_

#include "tool/commands/command_line.h"

namespace quillon::tool {

void AddBuildCommand(CommandLine& line);
void AddScanCommand(CommandLine& line);
// find, exists, packages and hash.
void AddLookupCommands(CommandLine& line);
// info, verify and dump.
void AddInspectCommands(CommandLine& line);
void AddCheckCommand(CommandLine& line);
void AddMergeCommand(CommandLine& line);
void AddDiffCommand(CommandLine& line);
void AddInventoryCommand(CommandLine& line);
void AddAuditCommand(CommandLine& line);
// extract: files of a disk image copied out.
void AddExtractCommand(CommandLine& line);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_COMMANDS_COMMANDS_H_
