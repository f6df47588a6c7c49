// quillon build: hashes files and writes a database of them.
#include <iostream>
#include <map>
#include <variant>

#include "tool/commands.h"
#include "tool/file_bytes.h"
#include "tool/file_walker.h"
#include "tool/library.h"
#include "tool/manifest.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

class DataBaseBuilder {
 public:
  explicit DataBaseBuilder(const BuildOptions& options) : Options(options) {}

  void Add(const BuildInput& input, const fs::path& base) {
    fs::path root = PathFromUtf8(input.Path);
    if (root.is_relative() && !base.empty()) root = base / root;
    const std::uint32_t package = PackageIndex(input.Package);
    FileWalker walker(
        WalkOptions{Options.FollowSymlinks}, [&](const fs::path& file) { AddFile(file, package, input.Tag); },
        [&](const fs::path& file, const std::string& reason) { Fail(file, input.Origin, reason); });
    walker.Walk(root);
  }

  bool Write(std::string& error) { return Writer.WriteFile(Options.Output, error); }

  std::size_t Files = 0;
  std::size_t WithoutHash = 0;
  std::size_t Failures = 0;
  const DataBaseWriter& Contents() const { return Writer; }

 private:
  std::uint32_t PackageIndex(const std::string& name) {
    const auto found = Packages.find(name);
    if (found != Packages.end()) return found->second;
    const std::uint32_t index = Writer.AddPackage(Utf8ToUtf16(name));
    Packages.emplace(name, index);
    return index;
  }

  void AddFile(const fs::path& file, std::uint32_t package, std::uint8_t tag) {
    LibraryString libraryPath;
    std::string error;
    std::uint32_t size = 0;
    if (!ToLibraryPath(file, libraryPath, error) || !ProbeFile(file, size, error)) {
      Fail(file, "", error);
      return;
    }
    if (!Writer.AddNameKey(NameKeyName(libraryPath), size, error)) {
      Fail(file, "", error);
      return;
    }
    ++Files;
    if (const auto hash = HashOfFile(libraryPath)) {
      Writer.AddFileRecord(*hash, package, tag);
    } else {
      // Larger than the whole-file limit and not an executable: known by
      // name and size only.
      ++WithoutHash;
    }
  }

  void Fail(const fs::path& file, const std::string& origin, const std::string& reason) {
    ++Failures;
    Complain((origin.empty() ? "" : origin + ": ") + DisplayPath(file) + ": " + reason);
  }

  const BuildOptions& Options;
  DataBaseWriter Writer;
  std::map<std::string, std::uint32_t> Packages;
};

}  // namespace

int RunBuild(const BuildOptions& options) {
  // Manifests are read whole before anything is hashed, so that a bad line
  // stops the build at once.
  std::vector<std::pair<BuildInput, fs::path>> inputs;
  for (const BuildInput& input : options.Inputs) inputs.emplace_back(input, fs::path());
  for (const BuildInput& manifest : options.Manifests) {
    std::string text;
    std::string error;
    const std::string name = manifest.Path == "-" ? "standard input" : manifest.Path;
    if (!ReadText(manifest.Path, text, error)) {
      Complain("cannot read manifest " + name + ": " + error);
      return ExitFailure;
    }
    const ManifestResult parsed = ParseManifest(text);
    if (const auto* failure = std::get_if<ManifestError>(&parsed)) {
      Complain(name + ": line " + std::to_string(failure->Line) + ": " + failure->Message);
      return ExitFailure;
    }
    const fs::path base = manifest.Path == "-" ? fs::path() : PathFromUtf8(manifest.Path).parent_path();
    for (const ManifestEntry& entry : std::get<std::vector<ManifestEntry>>(parsed)) {
      BuildInput input{entry.Path, entry.Package.value_or(manifest.Package), entry.Tag.value_or(manifest.Tag),
                       name + ": line " + std::to_string(entry.Line)};
      inputs.emplace_back(std::move(input), base);
    }
  }
  if (inputs.empty()) {
    Complain("build: nothing to add: give files, directories or --manifest");
    return ExitFailure;
  }

  DataBaseBuilder builder(options);
  for (const auto& [input, base] : inputs) builder.Add(input, base);

  const std::string output = DisplayPath(options.Output);
  if (builder.Failures > 0 && !options.SkipUnreadable) {
    Complain("build: " + std::to_string(builder.Failures) + " input(s) could not be read; nothing written to " +
             output + " (--skip-unreadable writes the rest)");
    return ExitFailure;
  }
  std::string error;
  if (!builder.Write(error)) {
    Complain("build: cannot write " + output + ": " + error);
    return ExitFailure;
  }
  if (!options.Quiet) {
    const DataBaseWriter& contents = builder.Contents();
    std::cerr << "quillon: wrote " << output << ": " << builder.Files << " files in " << contents.PackageCount()
              << " package(s), " << contents.FileRecordCount() << " file records, " << contents.NameKeyCount()
              << " name keys";
    if (builder.WithoutHash > 0) {
      std::cerr << "; " << builder.WithoutHash << " file(s) over 16 KiB that are no executables have no content "
                << "hash and are known by name and size only";
    }
    if (builder.Failures > 0) std::cerr << "; " << builder.Failures << " input(s) skipped, unreadable";
    std::cerr << '\n';
  }
  return ExitOk;
}

}  // namespace quillon::tool
