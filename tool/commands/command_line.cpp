#include "tool/commands/command_line.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <limits>

#include "tool/commands/help_formatter.h"
#include "tool/core/manifest.h"
#include "tool/core/nearest_name.h"
#include "tool/core/text_format.h"
#include "tool/support/argument_kind.h"
#include "tool/support/digest.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace {

// The last lines of every --help: the exit codes, and where the manual is
// installed (the README and the pages of docs/ it leads to).
constexpr const char* ExitCodeHelp =
    "Exit codes: 0 done; 1 the answer is no (not found, not valid, nothing listed, a check failed); "
    "2 usage error or unreadable input.\n"
#ifdef _WIN32
    "The manual: README.md and the docs folder beside bin in the quillon zip.";
#else
    "The manual: /usr/share/doc/quillon/ (README.md, docs/) in the Debian package, PREFIX/share/doc/quillon/ "
    "in an install.";
#endif

}  // namespace

void Complain(const std::string& message) {
  // Names come escaped; what else a message holds (a reason the system
  // gave, say) cannot bring a control character to the terminal either.
  // A message too long to read, such as one quoting a huge name, is cut.
  // In one write, so that a complaint is never split among others.
  std::cerr << "quillon: " + ShortenedMessage(EscapeForText(message)) + '\n' << std::flush;
}

bool OutputWritten() {
  std::cout.flush();
  if (std::cout) return true;
  Complain("cannot write the output");
  return false;
}

int Finished(int code) { return OutputWritten() ? code : ExitFailure; }

CommandLine::CommandLine()
    : App("quillon: build databases of known files; find which files of a tree they know.\n"
          "A match means recognised, not trustworthy: see \"What a match means\" in the\n"
          "README. quillon help COMMAND (or quillon COMMAND --help) tells the arguments\n"
          "and options of a command.",
          "quillon") {
  // Set before any command is added, which takes the formatter it finds.
  App.formatter(std::make_shared<HelpFormatter>());
  App.set_version_flag("--version", "quillon " QUILLON_VERSION);
  App.require_subcommand(1);
  // "/path" is a path, not an option, on Windows too; subcommands inherit this.
  App.allow_windows_style_options(false);
  App.footer(ExitCodeHelp);
}

CLI::App& CommandLine::Add(const std::string& name, const std::string& help, std::function<int()> run) {
  CLI::App* command = App.add_subcommand(name, help);
  command->group("Commands");
  command->footer(ExitCodeHelp);
  Commands.emplace_back(command, std::move(run));
  return *command;
}

namespace {

// Every spelling of the options of `command`, as they are typed.
std::vector<std::string> OptionSpellings(const CLI::App& command) {
  std::vector<std::string> spellings;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) spellings.push_back("--" + name);
    for (const std::string& name : option->get_snames()) spellings.push_back("-" + name);
  }
  return spellings;
}

// ": did you mean 'NAME'?" for the name of `names` that `typed` is near
// enough to have meant, else nothing.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& names) {
  const std::optional<std::string> nearest = NearestName(typed, names);
  return nearest ? ": did you mean '" + *nearest + "'?" : "";
}

// "unknown option 'X'", with the option of `spellings` it may have meant
// (its value after '=' left out of the comparison).
std::string UnknownOption(const std::string& typed, const std::vector<std::string>& spellings) {
  return "unknown option '" + ShownName(typed) + "'" + DidYouMean(typed.substr(0, typed.find('=')), spellings);
}

// CLI11's complaint in the tool's words: an argument that starts with a
// dash is an unknown option of `command` (a file of such a name comes
// after "--").
std::string Reworded(const CLI::ParseError& error, const CLI::App& command) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::size_t colon = message.find(": ");
    const std::string extras = colon == std::string::npos ? message : message.substr(colon + 2);
    const std::string first = extras.substr(0, extras.find(' '));
    if (first.size() > 1 && first[0] == '-') {
      const std::string unknown = UnknownOption(first, OptionSpellings(command));
      if (first[1] == '-') return unknown;
      return unknown + " (a file of that name goes after --, or as ./" + ShownName(first) + ")";
    }
    return "unexpected argument '" + ShownName(first) + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && message.find("required") != std::string::npos) {
    return message.substr(0, message.find(':')) + ": needs a value";
  }
  return ShownName(message);
}

}  // namespace

CLI::App* CommandLine::CommandNamed(const std::string& name) const {
  for (const auto& [command, run] : Commands) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

std::vector<std::string> CommandLine::CommandNames() const {
  std::vector<std::string> names;
  for (const CommandAdder& adder : *Adders) names.insert(names.end(), adder.Names.begin(), adder.Names.end());
  return names;
}

bool CommandLine::IsKnownCommand(const std::string& name) const {
  const std::vector<std::string> names = CommandNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  Complain("'" + ShownName(name) + "' is not a command" + DidYouMean(name, CommandNames()));
  std::cerr << "Try 'quillon --help'.\n";
  return false;
}

void CommandLine::AddCommandsFor(const std::vector<std::string>& arguments) {
  // The version alone needs no command; a command named first, its own.
  if (arguments.size() == 2 && arguments[1] == "--version") return;
  if (arguments.size() > 1) {
    for (const CommandAdder& adder : *Adders) {
      if (std::find(adder.Names.begin(), adder.Names.end(), arguments[1]) == adder.Names.end()) continue;
      adder.Add(*this);
      return;
    }
  }
  for (const CommandAdder& adder : *Adders) adder.Add(*this);
}

int CommandLine::Run(const std::vector<std::string>& given, const std::vector<CommandAdder>& adders) {
  Adders = &adders;
  // "quillon help COMMAND" is "quillon COMMAND --help", and "quillon help"
  // alone "quillon --help".
  std::vector<std::string> arguments = given;
  if (arguments.size() > 1 && arguments[1] == "help") {
    if (arguments.size() > 3) {
      Complain("help: give one command, or none for the list of commands");
      std::cerr << "Try 'quillon --help'.\n";
      return ExitFailure;
    }
    if (arguments.size() == 3 && !IsKnownCommand(arguments[2])) return ExitFailure;
    arguments.erase(arguments.begin() + 1);
    arguments.push_back("--help");
  }
  // What comes first must be a command, or one of the options of the tool
  // itself, so that a typo is not reported as a missing command.
  const std::string first = arguments.size() > 1 ? arguments[1] : "";
  const bool ownOption = first == "-h" || first == "--help" || first == "--version";
  if (first.empty()) {
    Complain("no command given");
    std::cerr << "Try 'quillon --help'.\n";
    return ExitFailure;
  }
  if (!ownOption && first[0] == '-') {
    Complain(UnknownOption(first, OptionSpellings(App)));
    std::cerr << "Try 'quillon --help'.\n";
    return ExitFailure;
  }
  if (!ownOption && !IsKnownCommand(first)) return ExitFailure;
  AddCommandsFor(arguments);
  if (!ownOption && CommandNamed(first) == nullptr) {
    Complain("'" + ShownName(first) + "' is listed as a command that its adder does not add");
    return ExitFailure;
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  try {
    App.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp& error) {
    return Finished(App.exit(error) == 0 ? ExitOk : ExitFailure);
  } catch (const CLI::CallForAllHelp& error) {
    return Finished(App.exit(error) == 0 ? ExitOk : ExitFailure);
  } catch (const CLI::CallForVersion& error) {
    return Finished(App.exit(error) == 0 ? ExitOk : ExitFailure);
  } catch (const CLI::ParseError& error) {
    const std::string command = ownOption ? "" : first;
    const CLI::App* parsing = ownOption ? &App : CommandNamed(first);
    Complain((command.empty() ? "" : command + ": ") + Reworded(error, *parsing));
    std::cerr << "Try 'quillon " << (command.empty() ? "" : command + " ") << "--help'.\n";
    return ExitFailure;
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

void WalkFlags::AddTo(CLI::App& command) {
  command.add_flag("-L,--follow-symlinks", Walk.FollowSymlinks, "Follow symbolic links inside directories");
  command.add_flag("-x,--one-file-system", Walk.OneFileSystem,
                   "Enter no directory on another file system than the path given (as find -xdev)");
  command
      .add_option("--exclude", Walk.Excludes,
                  "Take nothing whose name matches PATTERN (*, ? and [...] as in the shell), or whose path does "
                  "when PATTERN has a /; repeatable")
      ->option_text("PATTERN")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::string SkippedDirectories(std::uint64_t skipped) {
  return CountOf(skipped, "directory", "directories") + " skipped (-x, --exclude)";
}

std::string SkippedDirectoriesNote(std::uint64_t skipped) {
  return skipped == 0 ? "" : "; " + SkippedDirectories(skipped);
}

void ImageFlags::AddTo(CLI::App& command, bool deleted) {
  PartitionOption = command
                        .add_option("--partition", Partition,
                                    "Read only the Nth partition of each image (counted from 1, as the paths' pN)")
                        ->option_text("N")
                        ->allow_extra_args(false)
                        ->check(RangeValidator(1, 65535));
  OffsetOption = command.add_option("--offset", Offset, "Read only the file system at this byte offset of each image")
                     ->option_text("BYTES")
                     ->allow_extra_args(false)
                     ->check(RangeValidator(0, std::numeric_limits<std::int64_t>::max()))
                     ->excludes(PartitionOption);
  if (deleted) {
    command.add_flag("--deleted", Deleted, "Also take deleted files of images whose content can still be read");
  }
}

ImageChoice ImageFlags::Choice() const {
  ImageChoice choice;
  if (PartitionOption != nullptr && PartitionOption->count() > 0) choice.Partition = Partition;
  if (OffsetOption != nullptr && OffsetOption->count() > 0) choice.Offset = Offset;
  choice.Deleted = Deleted;
  return choice;
}

bool ImageFlags::Apply(const std::string& command, bool anyImage) const {
  if (anyImage || !Deleted) return true;
  Complain(command + ": --deleted applies to disk images only: give them with --image IMAGE...");
  return false;
}

std::string ImageFlags::ImageHelp(const std::string& what) {
  if (!DiskImagesSupported()) return what + " (" + DiskImagesUnsupportedReason() + ")";
  return what +
         ": raw, split raw (.001), E01, VMDK, VHD or AFF; MBR or GPT partitions; read, never mounted "
         "or written";
}

CLI::Validator TagValidator() {
  return CLI::Validator(
      [](const std::string& value) {
        return ParseTag(value) ? std::string() : "tag \"" + value + "\" is not a number from 0 to 255";
      },
      "", "tag");
}

CLI::Validator DigestListValidator() {
  return CLI::Validator(
      [](const std::string& text) {
        std::vector<DigestAlgorithm> algorithms;
        std::string error;
        return ParseDigestList(text, algorithms, error) ? std::string() : error;
      },
      "", "digests");
}

CLI::Validator RangeValidator(std::uint64_t least, std::uint64_t most) {
  return CLI::Validator(
      [least, most](const std::string& value) {
        std::uint64_t number = 0;
        const char* end = value.data() + value.size();
        const auto [stop, failure] = std::from_chars(value.data(), end, number);
        if (!value.empty() && failure == std::errc{} && stop == end && number >= least && number <= most)
          return std::string();
        return ShownName(value) + " is not in " + std::to_string(least) + ".." + std::to_string(most);
      },
      "", "range");
}

bool TakeDataBaseAndPaths(const std::string& command, std::vector<std::string>& dataBases, const std::string& first,
                          std::vector<std::string> rest, FileArguments& listed, std::vector<std::string>& paths) {
  const bool dataBaseFirst = dataBases.empty();
  if (dataBaseFirst) {
    if (first.empty()) {
      Complain(command + ": no database: quillon " + command + " DB.kfix PATH... (--help for more)");
      return false;
    }
    // Only whether it is a directory: the database's open reads its header.
    std::error_code failure;
    if (TypeOf(PathFromUtf8(first), failure) == std::filesystem::file_type::directory && !failure) {
      Complain(command + ": " + ShownName(first) +
               " is a directory, not a database: give the database first (quillon " + command + " DB.kfix PATH...)");
      return false;
    }
    dataBases.push_back(first);
  } else if (!first.empty()) {
    rest.insert(rest.begin(), first);
  }
  // A database among the paths is a database given in the wrong place; one
  // to look at as a file can still be named in a --files-from list.
  for (const std::string& path : rest) {
    if (path == "-" || KindOfArgument(PathFromUtf8(path)) != ArgumentKind::DataBase) continue;
    Complain(command + ": " + ShownName(path) + " looks like a database: give it " +
             (dataBaseFirst ? "first (quillon " + command + " DB.kfix PATH...), or each database with -d"
                            : "with -d (quillon " + command + " -d DB.kfix PATH...)") +
             "; a database to look at as a file goes in a --files-from list");
    return false;
  }
  listed.SetArguments(std::move(rest));
  std::vector<FileArgument> files;
  std::string error;
  if (!listed.Collect(files, error)) {
    Complain(command + ": " + error);
    return false;
  }
  for (FileArgument& file : files) paths.push_back(std::move(file.Name));
  return true;
}

}  // namespace quillon::tool
