// The tool's commands. Each takes its parsed options, writes its results to
// standard output and its complaints to standard error, and returns the
// process's exit code.
#ifndef QUILLON_TOOL_COMMANDS_H_
#define QUILLON_TOOL_COMMANDS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool/row_writer.h"

namespace quillon::tool {

// 0: done; 1: the question has the answer "no" (not found, not valid);
// 2: the command was used wrongly or its input could not be read.
constexpr int ExitOk = 0;
constexpr int ExitNo = 1;
constexpr int ExitFailure = 2;

// Paths to add under one package and tag, given on the command line or by a
// manifest; a manifest's relative paths are relative to the manifest.
struct BuildInput {
  std::string Path;
  std::string Package;
  std::uint8_t Tag = 0;
  std::string Origin;  // where the input came from, for messages; empty for the command line
};

struct BuildOptions {
  std::filesystem::path Output;
  std::vector<BuildInput> Inputs;
  std::vector<BuildInput> Manifests;  // Path names the manifest; Package and Tag are its defaults
  bool FollowSymlinks = false;
  bool SkipUnreadable = false;
  bool Quiet = false;
};

enum class ScanFilter { All, Known, Unknown };

struct ScanOptions {
  std::vector<std::string> DataBases;
  std::vector<std::string> Paths;
  ScanFilter Filter = ScanFilter::All;
  OutputFormat Format = OutputFormat::Text;
  unsigned Jobs = 0;  // 0: one a core
  bool FollowSymlinks = false;
  bool Quiet = false;
};

struct LookupOptions {
  std::string DataBase;
  std::vector<std::string> Files;
  std::optional<std::uint32_t> Size;
  OutputFormat Format = OutputFormat::Text;
};

int RunBuild(const BuildOptions& options);
int RunScan(const ScanOptions& options);
int RunFind(const LookupOptions& options);
int RunExists(const LookupOptions& options);
int RunPackages(const LookupOptions& options);
int RunHash(const LookupOptions& options);
int RunInfo(const LookupOptions& options);
int RunVerify(const LookupOptions& options);
int RunDump(const LookupOptions& options);

// "quillon: " and the message, on standard error.
void Complain(const std::string& message);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_COMMANDS_H_
