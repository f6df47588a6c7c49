// quillon: builds databases of known files and looks files up in them.
#include <exception>
#include <iostream>

#include "tool/commands/commands.h"
#include "tool/support/platform.h"

int main(int argc, char** argv) {
  using namespace quillon::tool;
  HoldStandardDescriptors();
  try {
    CommandLine line;
    for (auto add : {AddBuildCommand, AddScanCommand, AddLookupCommands, AddCheckCommand, AddInspectCommands,
                     AddMergeCommand, AddDiffCommand, AddInventoryCommand, AddAuditCommand, AddExtractCommand}) {
      add(line);
    }
    return line.Run(CommandLineArguments(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "quillon: " << failure.what() << '\n';
  } catch (...) {
    std::cerr << "quillon: unexpected failure\n";
  }
  return ExitFailure;
}
