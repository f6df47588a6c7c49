#include "tool/support/file_arguments.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "tool/core/name_list.h"
#include "tool/core/text_format.h"
#include "tool/support/file_bytes.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

void FileArguments::AddTo(CLI::App& command, const std::string& help, bool dashIsStandardInput) {
  DashIsStandardInput = dashIsStandardInput;
  command.add_option("FILE", Arguments, help)->type_name("");
  AddListOptionsTo(command);
}

void FileArguments::AddListOptionsTo(CLI::App& command) {
  command.add_option("--files-from", FilesFrom, "Also the files named in LIST, one a line; - for standard input")
      ->option_text("LIST");
  command.add_flag("-0,--null", NulSeparated, "The names in the --files-from list end with NUL, as find -print0 writes");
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
    if (FilesFrom == "-") ReadStandardInputAsBytes();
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

SpooledInput::~SpooledInput() {
  if (File.empty()) return;
  std::error_code ignored;
  fs::remove(File, ignored);
}

bool SpooledInput::Spool(std::string& error) {
  std::error_code failure;
  const fs::path directory = fs::temp_directory_path(failure);
  if (failure) {
    error = "no directory for temporary files: " + failure.message();
    return false;
  }
  std::random_device random;
  std::FILE* out = nullptr;
  fs::path path;
  for (int attempt = 0; attempt < 8 && out == nullptr; ++attempt) {
    path = directory / ("quillon-stdin-" + Hex64((std::uint64_t{random()} << 32) | random()));
    out = CreateNewFile(path, error);
  }
  if (out == nullptr) {
    error = "cannot make a temporary file for standard input: " + error;
    return false;
  }
  File = path;
  ReadStandardInputAsBytes();
  char buffer[1 << 16];
  bool written = true;
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    if (std::fwrite(buffer, 1, count, out) != count) written = false;
  }
  const bool readFailed = std::ferror(stdin) != 0;
  if (std::fclose(out) != 0) written = false;
  if (readFailed || !written) {
    error = readFailed ? "cannot read standard input" : "cannot write the temporary copy of standard input";
    return false;
  }
  return true;
}

}  // namespace quillon::tool
