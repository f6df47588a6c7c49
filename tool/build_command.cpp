// quillon build: hashes files and writes a database of them.
#include <iostream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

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

  // Makes the package of each input, in the order of their first inputs,
  // and checks their names as the file will store them, before anything is
  // hashed.
  bool AddPackages(const std::vector<std::pair<BuildInput, fs::path>>& inputs, std::string& error) {
    for (const auto& [input, base] : inputs) {
      if (Packages.contains(input.Package)) continue;
      std::u16string name = Utf8ToUtf16(input.Package);
      if (Utf16ToUtf8(name) != input.Package) {
        error = "package name \"" + EscapeForText(input.Package) + "\" is not valid UTF-8";
        return false;
      }
      Packages.emplace(input.Package, Writer.AddPackage(std::move(name)));
    }
    return Writer.CheckPackageNames(error);
  }

  // Adds the files of an input whose package AddPackages made.
  void Add(const BuildInput& input, const fs::path& base) {
    fs::path root = PathFromUtf8(input.Path);
    if (root.is_relative() && !base.empty()) root = base / root;
    const std::uint32_t package = Packages.at(input.Package);
    FileWalker walker(
        WalkOptions{Options.FollowSymlinks}, [&](const fs::path& file) { AddFile(file, package, input.Tag); },
        [&](const fs::path& file, const std::string& reason) { Fail(file, input.Origin, reason); });
    walker.Walk(root);
  }

  bool Write(std::string& error) { return Writer.WriteFile(Options.Output, error); }

  std::size_t Files = 0;
  std::size_t WithoutHash = 0;
  std::size_t WithoutNameKey = 0;
  std::size_t Failures = 0;
  const DataBaseWriter& Contents() const { return Writer; }

 private:
  void AddFile(const fs::path& file, std::uint32_t package, std::uint8_t tag) {
    LibraryString libraryPath;
    std::string error;
    std::uint32_t size = 0;
    if (!ToLibraryPath(file, libraryPath, error) || !ProbeFile(file, size, error)) {
      Fail(file, "", error);
      return;
    }
    // A name that is too long for a name key still leaves the content hash
    // to know the file by; a file with neither cannot be listed at all.
    std::string nameKeyError;
    const bool hasNameKey = Writer.AddNameKey(NameKeyName(libraryPath), size, nameKeyError);
    const auto hash = HashOfFile(libraryPath);
    if (!hasNameKey && !hash) {
      Fail(file, "", nameKeyError + ", and the file has no content hash");
      return;
    }
    ++Files;
    if (!hasNameKey) {
      ++WithoutNameKey;
      Complain("warning: " + DisplayPath(file) + ": " + nameKeyError + ": known by content only");
    }
    if (hash) {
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

// Keeps an interrupting signal (Ctrl-C, a hang-up, a plain kill) waiting
// while the database is written and put in place, so that the build ends
// with the old file or the new one and no temporary file beside it.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
#if !defined(_WIN32)
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    Holding = pthread_sigmask(SIG_BLOCK, &held, &Before) == 0;
#endif
  }
  ~InterruptionsHeld() {
#if !defined(_WIN32)
    if (Holding) pthread_sigmask(SIG_SETMASK, &Before, nullptr);
#endif
  }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t Before{};
  bool Holding = false;
#endif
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
  std::string error;
  if (!builder.AddPackages(inputs, error)) {
    Complain("build: " + error);
    return ExitFailure;
  }
  for (const auto& [input, base] : inputs) builder.Add(input, base);

  const std::string output = DisplayPath(options.Output);
  if (builder.Failures > 0 && !options.SkipUnreadable) {
    Complain("build: " + std::to_string(builder.Failures) + " input(s) could not be read; nothing written to " +
             output + " (--skip-unreadable writes the rest)");
    return ExitFailure;
  }
  bool written = false;
  {
    const InterruptionsHeld held;
    written = builder.Write(error);
  }
  if (!written) {
    Complain("build: cannot write " + output + ": " + error);
    return ExitFailure;
  }
  if (!options.Quiet) {
    const DataBaseWriter& contents = builder.Contents();
    std::cerr << "quillon: wrote " << output << ": " << builder.Files << " files in " << contents.PackageCount()
              << " package(s), " << contents.FileRecordCount() << " file records, " << contents.NameKeyCount()
              << " name keys";
    if (builder.WithoutNameKey > 0) {
      std::cerr << "; " << builder.WithoutNameKey << " file(s) whose name is too long for a name key are known by "
                << "content only";
    }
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
