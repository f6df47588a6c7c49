// quillon: builds databases of known files and looks files up in them.
#include <exception>
#include <iostream>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/support/platform.h"

int main(int argc, char** argv) {
  using namespace quillon::tool;
  HoldStandardDescriptors();
  try {
    // In the order --help lists them; each adder with the names of the
    // commands it adds, so that a run sets up only the command it runs.
    const std::vector<CommandAdder> adders = {
        {{"build"}, AddBuildCommand},
        {{"scan"}, AddScanCommand},
        {{"find", "exists", "packages", "hash"}, AddLookupCommands},
        {{"check"}, AddCheckCommand},
        {{"info", "verify", "dump"}, AddInspectCommands},
        {{"merge"}, AddMergeCommand},
        {{"diff"}, AddDiffCommand},
        {{"inventory"}, AddInventoryCommand},
        {{"audit"}, AddAuditCommand},
        {{"extract"}, AddExtractCommand},
    };
    CommandLine line;
    return line.Run(CommandLineArguments(argc, argv), adders);
  } catch (const std::exception& failure) {
    std::cerr << "quillon: " << failure.what() << '\n';
  } catch (...) {
    std::cerr << "quillon: unexpected failure\n";
  }
  return ExitFailure;
}
