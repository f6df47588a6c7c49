// quillon: builds databases of known files and looks files up in them.
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/commands.h"
#include "tool/manifest.h"
#include "tool/text_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace quillon::tool {

namespace {

constexpr const char* ExitCodeHelp =
    "Exit codes: 0 done; 1 the answer is no (not found, not valid, nothing listed); "
    "2 usage error or unreadable input.";

struct FormatFlags {
  bool Csv = false;
  bool Json = false;
  OutputFormat Format() const { return Json ? OutputFormat::Json : Csv ? OutputFormat::Csv : OutputFormat::Text; }
};

void AddFormatFlags(CLI::App& command, FormatFlags& flags, bool csv) {
  CLI::Option* json = command.add_flag("--json", flags.Json, "One JSON object a line");
  if (csv) command.add_flag("--csv", flags.Csv, "Comma-separated values with a header line")->excludes(json);
}

// A tag as the manifest spells it too: decimal digits, 0 to 255.
CLI::Validator TagValidator() {
  return CLI::Validator(
      [](const std::string& value) {
        return ParseTag(value) ? std::string() : "tag \"" + value + "\" is not a number from 0 to 255";
      },
      "0-255", "tag");
}

// Options that belong to the paths after them: in parse order, each
// --package or --tag changes the group that the following paths join. One
// after the last path or manifest would apply to nothing: false, with the
// reason.
bool GroupBuildInputs(CLI::App& build, CLI::Option* package, CLI::Option* tag, CLI::Option* manifest,
                      CLI::Option* paths, BuildOptions& options, std::string& error) {
  std::string currentPackage = options.Output.stem().empty() ? "default" : DisplayPath(options.Output.stem());
  std::uint8_t currentTag = 0;
  std::string unused;  // the last --package or --tag that no path has taken yet
  std::map<const CLI::Option*, std::size_t> used;
  for (const CLI::Option* option : build.parse_order()) {
    const std::size_t index = used[option]++;
    if (index >= option->results().size()) continue;
    const std::string& value = option->results()[index];
    if (option == package) {
      currentPackage = value;
      unused = "--package " + value;
    } else if (option == tag) {
      currentTag = ParseTag(value).value_or(0);  // checked by the option's validator
      unused = "--tag " + value;
    } else if (option == manifest) {
      options.Manifests.push_back({value, currentPackage, currentTag, ""});
      unused.clear();
    } else if (option == paths) {
      options.Inputs.push_back({value, currentPackage, currentTag, ""});
      unused.clear();
    }
  }
  if (unused.empty()) return true;
  error = "build: " + unused + " comes after the last path and applies to nothing: give it before the paths "
          "it is for";
  return false;
}

int Main(int argc, char** argv) {
  CLI::App app("quillon: build databases of known files, and find out which files of a tree are known.\n"
               "A match means recognised, not trustworthy: see the README.",
               "quillon");
  app.set_version_flag("--version", "quillon " QUILLON_VERSION);
  app.require_subcommand(1);
  // "/path" is a path, not an option, on Windows too; subcommands inherit this.
  app.allow_windows_style_options(false);
  app.footer(ExitCodeHelp);

  // build
  CLI::App* build = app.add_subcommand("build", "Hash files and write a database of them");
  BuildOptions buildOptions;
  std::vector<std::string> buildPackages, buildTags, buildManifests, buildPaths;
  build->add_option("-o,--output", buildOptions.Output, "The database to write")->required();
  CLI::Option* packageOption =
      build->add_option("--package", buildPackages, "Package of the paths that follow (default: the output's name)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* tagOption = build->add_option("--tag", buildTags, "Tag, 0 to 255, of the paths that follow (default 0)")
                               ->allow_extra_args(false)
                               ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                               ->check(TagValidator());
  CLI::Option* manifestOption =
      build->add_option("--manifest", buildManifests, "Read inputs from a manifest file, - for standard input")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* pathsOption = build->add_option("paths", buildPaths, "Files and directories to add");
  build->add_flag("-L,--follow-symlinks", buildOptions.FollowSymlinks, "Follow symbolic links inside directories");
  build->add_flag("--skip-unreadable", buildOptions.SkipUnreadable,
                  "Write the database even when some files cannot be read");
  build->add_flag("-q,--quiet", buildOptions.Quiet, "No summary");
  build->footer(ExitCodeHelp);

  // scan
  CLI::App* scan = app.add_subcommand("scan", "Report which files below the paths the databases know");
  ScanOptions scanOptions;
  std::vector<std::string> scanArguments;
  FormatFlags scanFormat;
  bool onlyKnown = false, onlyUnknown = false;
  scan->add_option("-d,--database", scanOptions.DataBases, "A database to look in (repeatable)")
      ->allow_extra_args(false);
  // Two positionals rather than one list: after "--", CLI11 hands the rest
  // to a positional that has no value yet.
  std::string scanFirst;
  scan->add_option("DB", scanFirst, "The database, or the first PATH when -d is given")->required();
  scan->add_option("PATH", scanArguments, "Files and directories to scan");
  CLI::Option* knownFlag = scan->add_flag("--known", onlyKnown, "List only files known by content or name");
  scan->add_flag("--unknown", onlyUnknown, "List only unknown files")->excludes(knownFlag);
  AddFormatFlags(*scan, scanFormat, true);
  scan->add_option("-j,--jobs", scanOptions.Jobs, "Threads (default: one a core)")->check(CLI::Range(1u, 1024u));
  scan->add_flag("-L,--follow-symlinks", scanOptions.FollowSymlinks, "Follow symbolic links inside directories");
  scan->add_flag("-q,--quiet", scanOptions.Quiet, "No progress line and no summary");
  scan->footer(ExitCodeHelp);

  // The lookups and the file commands share one set of options.
  LookupOptions lookup;
  FormatFlags lookupFormat;
  std::map<const CLI::App*, int (*)(const LookupOptions&)> runners;
  auto addLookup = [&](const char* name, const char* help, bool takesDataBase, bool takesFiles, bool csv,
                       int (*runner)(const LookupOptions&)) {
    CLI::App* command = app.add_subcommand(name, help);
    if (takesDataBase) command->add_option("database", lookup.DataBase, "The database file")->required();
    if (takesFiles) command->add_option("files", lookup.Files, "Files to look up")->required();
    AddFormatFlags(*command, lookupFormat, csv);
    command->footer(ExitCodeHelp);
    runners[command] = runner;
    return command;
  };
  addLookup("find", "Look files up by content: tag and package", true, true, true, RunFind);
  CLI::App* exists = addLookup("exists", "Look files up by name and size", true, true, true, RunExists);
  exists->add_option("--size", lookup.Size, "Size to look up with each name instead of the file's own")
      ->check(CLI::Range(0u, 0xFFFFFFFEu));
  addLookup("packages", "List the package names", true, false, true, RunPackages);
  addLookup("hash", "Print the content hash of files", false, true, true, RunHash);
  addLookup("info", "Counts, offsets and area sizes, and whether the file opens", true, false, false, RunInfo);
  addLookup("verify", "Check every limit of the file format and explain each violation", true, false, false,
            RunVerify);
  addLookup("dump", "The whole database as JSON", true, false, false, RunDump);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? ExitOk : ExitFailure;
  }

  if (build->parsed()) {
    std::string error;
    if (!GroupBuildInputs(*build, packageOption, tagOption, manifestOption, pathsOption, buildOptions, error)) {
      Complain(error);
      return ExitFailure;
    }
    return RunBuild(buildOptions);
  }
  if (scan->parsed()) {
    if (scanOptions.DataBases.empty()) {
      scanOptions.DataBases.push_back(scanFirst);
    } else {
      scanArguments.insert(scanArguments.begin(), scanFirst);
    }
    if (scanArguments.empty()) {
      Complain("scan: no path to scan: quillon scan DB.kfix PATH... (--help for more)");
      return ExitFailure;
    }
    scanOptions.Paths = std::move(scanArguments);
    scanOptions.Filter = onlyKnown ? ScanFilter::Known : onlyUnknown ? ScanFilter::Unknown : ScanFilter::All;
    scanOptions.Format = scanFormat.Format();
    return RunScan(scanOptions);
  }
  lookup.Format = lookupFormat.Format();
  for (const auto& [command, runner] : runners) {
    if (command->parsed()) return runner(lookup);
  }
  return ExitFailure;
}

}  // namespace

}  // namespace quillon::tool

int main(int argc, char** argv) {
  try {
#if defined(_WIN32)
    // Arguments and output in UTF-8, whatever the console's code page.
    SetConsoleOutputCP(CP_UTF8);
    int wideCount = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != nullptr) {
      std::vector<std::string> arguments;
      for (int i = 0; i < wideCount; ++i) {
        const std::u16string text(wide[i], wide[i] + wcslen(wide[i]));
        arguments.push_back(quillon::tool::Utf16ToUtf8(text));
      }
      LocalFree(wide);
      std::vector<char*> pointers;
      for (std::string& argument : arguments) pointers.push_back(argument.data());
      return quillon::tool::Main(wideCount, pointers.data());
    }
#endif
    return quillon::tool::Main(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "quillon: " << failure.what() << '\n';
  } catch (...) {
    std::cerr << "quillon: unexpected failure\n";
  }
  return quillon::tool::ExitFailure;
}
