#include "tool/commands/command_line.h"

#include <iostream>

#include "tool/core/manifest.h"

namespace quillon::tool {

namespace {

constexpr const char* ExitCodeHelp =
    "Exit codes: 0 done; 1 the answer is no (not found, not valid, nothing listed); "
    "2 usage error or unreadable input.";

}  // namespace

void Complain(const std::string& message) { std::cerr << "quillon: " << message << '\n' << std::flush; }

int Finished(int code) {
  std::cout.flush();
  if (!std::cout) {
    Complain("cannot write the output");
    return ExitFailure;
  }
  return code;
}

CommandLine::CommandLine()
    : App("quillon: build databases of known files, and find out which files of a tree are known.\n"
          "A match means recognised, not trustworthy: see the README.",
          "quillon") {
  App.set_version_flag("--version", "quillon " QUILLON_VERSION);
  App.require_subcommand(1);
  // "/path" is a path, not an option, on Windows too; subcommands inherit this.
  App.allow_windows_style_options(false);
  App.footer(ExitCodeHelp);
}

CLI::App& CommandLine::Add(const std::string& name, const std::string& help, std::function<int()> run) {
  CLI::App* command = App.add_subcommand(name, help);
  command->footer(ExitCodeHelp);
  Commands.emplace_back(command, std::move(run));
  return *command;
}

int CommandLine::Run(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  try {
    App.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& error) {
    const int code = App.exit(error);
    return code == 0 ? ExitOk : ExitFailure;
  }
  for (const auto& [command, run] : Commands) {
    if (command->parsed()) return run();
  }
  return ExitFailure;
}

void FormatFlags::AddTo(CLI::App& command, bool csv) {
  CLI::Option* json = command.add_flag("--json", Json, "One JSON object a line");
  if (csv) command.add_flag("--csv", Csv, "Comma-separated values with a header line")->excludes(json);
}

void ImageFlags::AddTo(CLI::App& command, bool deleted) {
  PartitionOption =
      command.add_option("--partition", Partition,
                         "Read only the Nth partition of each image (counted from 1, as the paths' pN)")
          ->check(CLI::Range(1u, 65535u));
  OffsetOption =
      command.add_option("--offset", Offset, "Read only the file system at this byte offset of each image")
          ->excludes(PartitionOption);
  if (deleted) {
    command.add_flag("--deleted", Deleted,
                     "Also take deleted files of images whose content can still be read");
  }
}

ImageChoice ImageFlags::Choice() const {
  ImageChoice choice;
  if (PartitionOption != nullptr && PartitionOption->count() > 0) choice.Partition = Partition;
  if (OffsetOption != nullptr && OffsetOption->count() > 0) choice.Offset = Offset;
  choice.Deleted = Deleted;
  return choice;
}

std::string ImageFlags::ImageHelp(const std::string& what) {
  if (!DiskImagesSupported()) return what + " (" + DiskImagesUnsupportedReason() + ")";
  return what + ": raw, split raw (.001), E01, VMDK, VHD or AFF; MBR or GPT partitions; read, never mounted "
                "or written";
}

CLI::Validator TagValidator() {
  return CLI::Validator(
      [](const std::string& value) {
        return ParseTag(value) ? std::string() : "tag \"" + value + "\" is not a number from 0 to 255";
      },
      "0-255", "tag");
}

}  // namespace quillon::tool
