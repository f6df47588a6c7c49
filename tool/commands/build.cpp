// quillon build: hashes files and writes a database of them.
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/manifest.h"
#include "tool/core/text_format.h"
#include "tool/support/file_bytes.h"
#include "tool/support/disk_image.h"
#include "tool/support/file_walker.h"
#include "tool/support/image_files.h"
#include "tool/support/library.h"
#include "tool/support/output_target.h"
#include "tool/support/platform.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Paths to add under one package and tag, given on the command line or by a
// manifest; a manifest's relative paths are relative to the manifest.
struct BuildInput {
  std::string Path;
  std::string Package;
  std::uint8_t Tag = 0;
  std::string Origin;  // where the input came from, for messages; empty for the command line
  bool Image = false;  // Path names a disk image, whose files are added
};

struct BuildOptions {
  std::filesystem::path Output;
  std::vector<BuildInput> Inputs;
  std::vector<BuildInput> Manifests;  // Path names the manifest; Package and Tag are its defaults
  ImageChoice Choice;
  bool FollowSymlinks = false;
  bool SkipUnreadable = false;
  bool Quiet = false;
};

class DataBaseBuilder {
 public:
  DataBaseBuilder(const BuildOptions& options, fs::path outputFile)
      : Options(options), OutputFile(std::move(outputFile)) {}

  // Makes the package of each input, in the order of their first inputs,
  // and checks their names as the file will store them, before anything is
  // hashed.
  // A name that cannot be stored is told with the input that gave it.
  bool AddPackages(const std::vector<std::pair<BuildInput, fs::path>>& inputs, std::string& error) {
    for (const auto& [input, base] : inputs) {
      if (Packages.contains(input.Package)) continue;
      const std::string origin = input.Origin.empty() ? "" : input.Origin + ": ";
      std::u16string name = Utf8ToUtf16(input.Package);
      if (Utf16ToUtf8(name) != input.Package) {
        error = origin + "package name \"" + ShownName(input.Package) + "\" is not valid UTF-8";
        return false;
      }
      std::vector<std::uint8_t> stored;
      if (!EncodePackageName(name, false, stored, error)) {
        error = origin + "package name \"" + ShownName(input.Package) + "\": " + error;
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
    if (input.Image) {
      AddImage(DisplayPath(root), package, input);
      return;
    }
    FileWalker walker(
        WalkOptions{Options.FollowSymlinks},
        [&](const fs::path& file) {
          if (!IsOwnOutput(file)) AddFile(file, package, input.Tag);
        },
        [&](const fs::path& file, const std::string& reason) { Fail(file, input.Origin, reason); });
    walker.Walk(root);
  }

  bool Write(std::string& error) { return Writer.WriteFile(OutputFile, error); }

  std::size_t Files = 0;
  std::size_t WithoutHash = 0;
  std::size_t WithoutNameKey = 0;
  std::size_t Failures = 0;
  std::size_t ImageSkipped = 0;  // entries of images that are no files to add
  const DataBaseWriter& Contents() const { return Writer; }

 private:
  // The database being written (under its name or, when that is a link,
  // the file the link points to), or a temporary file of a build of it
  // (the target's name and ".tmp-"), when the output lies inside an input.
  bool IsOwnOutput(const fs::path& file) const {
    return IsFileOrTemporaryOf(file, Options.Output) || IsFileOrTemporaryOf(file, OutputFile);
  }

  static bool IsFileOrTemporaryOf(const fs::path& file, const fs::path& target) {
    const std::string name = file.filename().string();
    const std::string targetName = target.filename().string();
    if (name != targetName && name.rfind(targetName + ".tmp-", 0) != 0) return false;
    std::error_code failure;
    const fs::path targetDirectory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path fileDirectory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return fs::equivalent(fileDirectory, targetDirectory, failure) && !failure;
  }

  void AddFile(const fs::path& file, std::uint32_t package, std::uint8_t tag) {
    LibraryString libraryPath;
    std::string error;
    ExaminedFile examined;
    if (!ToLibraryPath(file, libraryPath, error) || !ExamineFile(file, libraryPath, examined, error)) {
      Fail(file, "", error);
      return;
    }
    AddExamined(DisplayPath(file), NameKeyName(libraryPath), examined, package, tag);
  }

  // One file, by its name as the name key takes it and what one open of it
  // told.
  void AddExamined(const std::string& shown, const std::u16string& name, const ExaminedFile& examined,
                   std::uint32_t package, std::uint8_t tag) {
    // A name that is too long for a name key still leaves the content hash
    // to know the file by; a file with neither cannot be listed at all.
    std::string nameKeyError;
    const bool hasNameKey = Writer.AddNameKey(name, examined.Size, nameKeyError);
    const std::optional<std::uint64_t>& hash = examined.Hash;
    if (!hasNameKey && !hash) {
      Fail(shown, "", nameKeyError + ", and the file has no content hash");
      return;
    }
    ++Files;
    if (!hasNameKey) {
      ++WithoutNameKey;
      Complain("warning: " + ShownName(shown) + ": " + nameKeyError + ": known by content only");
    }
    if (hash) {
      Writer.AddFileRecord(*hash, package, tag);
    } else {
      // Larger than the whole-file limit and not an executable: known by
      // name and size only.
      ++WithoutHash;
    }
  }

  // Adds every file of the image's chosen volumes as a file on disk of the
  // same name and bytes is added.
  void AddImage(const std::string& image, std::uint32_t package, const BuildInput& input) {
    ImageFileReader& reader = ImageReader();
    DiskImageWalker walker(
        Options.Choice,
        [&](ImageFile file) {
          LibraryString name;
          ExaminedFile examined;
          std::string error;
          if (!ExamineImageFile(file, reader, name, examined, error)) {
            Fail(file.Location.Display(), "", error);
            return;
          }
          AddExamined(file.Location.Display(), NameKeyName(name), examined, package, input.Tag);
        },
        [&](const ImageLocation& where, const std::string& reason) { Fail(where.Display(), input.Origin, reason); },
        [&](const ImageLocation& where, const std::string& note) { Complain("warning: " + ShownName(where.Display()) + ": " + note); });
    walker.Walk(image, image);
    const ImageSkips& skips = walker.Skipped();
    ImageSkipped += skips.Total();
  }

  ImageFileReader& ImageReader() {
    if (!Reader) Reader = std::make_unique<ImageFileReader>();
    return *Reader;
  }

  void Fail(const fs::path& file, const std::string& origin, const std::string& reason) {
    Fail(DisplayPath(file), origin, reason);
  }
  void Fail(const std::string& file, const std::string& origin, const std::string& reason) {
    ++Failures;
    Complain((origin.empty() ? "" : origin + ": ") + ShownName(file) + ": " + reason);
  }

  const BuildOptions& Options;
  fs::path OutputFile;  // the target, or the file a link as the target points to
  std::unique_ptr<ImageFileReader> Reader;  // one for every file of the images, its buffer being 64 KiB
  DataBaseWriter Writer;
  std::map<std::string, std::uint32_t> Packages;
};

// A manifest read as a stream, line by line: false, with the reason, when
// it cannot be read to its end.
bool ReadManifest(const std::string& pathOrDash, ManifestResult& parsed, std::string& error) {
  LineReader lines(MaxManifestLineBytes);
  if (!lines.Open(pathOrDash, error)) return false;
  ManifestParser parser;
  std::string line;
  for (;;) {
    const LineReader::Next next = lines.ReadLine(line, error);
    if (next == LineReader::Next::Failure) return false;
    if (next == LineReader::Next::End || !parser.AddLine(line)) break;
  }
  parsed = parser.Finish();
  return true;
}

int RunBuild(const BuildOptions& options) {
  // Manifests are read whole before anything is hashed, so that a bad line
  // stops the build at once.
  std::vector<std::pair<BuildInput, fs::path>> inputs;
  for (const BuildInput& input : options.Inputs) inputs.emplace_back(input, fs::path());
  for (const BuildInput& manifest : options.Manifests) {
    std::string error;
    const std::string name = manifest.Path == "-" ? "standard input" : ShownName(manifest.Path);
    ManifestResult parsed;
    if (!ReadManifest(manifest.Path, parsed, error)) {
      Complain("cannot read manifest " + name + ": " + error);
      return ExitFailure;
    }
    if (const auto* failure = std::get_if<ManifestError>(&parsed)) {
      Complain(name + ": line " + std::to_string(failure->Line) + ": " + failure->Message);
      return ExitFailure;
    }
    const fs::path base = manifest.Path == "-" ? fs::path() : PathFromUtf8(manifest.Path).parent_path();
    for (const ManifestEntry& entry : std::get<std::vector<ManifestEntry>>(parsed)) {
      BuildInput input{entry.Path, entry.Package.value_or(manifest.Package), entry.Tag.value_or(manifest.Tag),
                       name + ": line " + std::to_string(entry.Line), entry.Image};
      inputs.emplace_back(std::move(input), base);
    }
  }
  if (inputs.empty()) {
    Complain(options.Manifests.empty() ? "build: nothing to add: give files, directories, --image or --manifest"
                                       : "build: nothing to add: the manifest lists no input");
    return ExitFailure;
  }
  std::string error;
  fs::path outputFile;
  if (!ResolveOutputTarget(options.Output, outputFile, error)) {
    Complain("build: cannot write " + ShownName(DisplayPath(options.Output)) + ": " + error);
    return ExitFailure;
  }
  DataBaseBuilder builder(options, outputFile);
  if (!builder.AddPackages(inputs, error)) {
    Complain("build: " + error);
    return ExitFailure;
  }
  for (const auto& [input, base] : inputs) builder.Add(input, base);

  const std::string output = ShownName(DisplayPath(options.Output));
  if (builder.Failures > 0 && !options.SkipUnreadable) {
    Complain("build: " + CountOf(builder.Failures, "input", "inputs") + " could not be read; nothing written to " +
             output + " (--skip-unreadable writes the rest)");
    return ExitFailure;
  }
  // What earlier builds of this target left when they were killed goes first.
  RemoveLeftoverTemporaryFiles(outputFile);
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
    std::cerr << "quillon: wrote " << output << ": " << CountOf(builder.Files, "file", "files") << " in "
              << CountOf(contents.PackageCount(), "package", "packages") << ", "
              << CountOf(contents.FileRecordCount(), "file record", "file records") << ", "
              << CountOf(contents.NameKeyCount(), "name key", "name keys");
    if (builder.WithoutNameKey > 0) {
      std::cerr << "; " << CountOf(builder.WithoutNameKey, "file", "files")
                << (builder.WithoutNameKey == 1 ? " whose name is too long for a name key is"
                                                : " whose names are too long for a name key are")
                << " known by content only";
    }
    if (builder.WithoutHash > 0) {
      std::cerr << "; " << CountOf(builder.WithoutHash, "file", "files") << " over 16 KiB that "
                << (builder.WithoutHash == 1 ? "is no executable has" : "are no executables have")
                << " no content hash and " << (builder.WithoutHash == 1 ? "is" : "are")
                << " known by name and size only";
    }
    if (builder.Failures > 0) {
      std::cerr << "; " << CountOf(builder.Failures, "input", "inputs") << " skipped, unreadable";
    }
    if (builder.ImageSkipped > 0) {
      std::cerr << "; " << CountOf(builder.ImageSkipped, "entry", "entries")
                << " of images skipped (deleted, links, the file systems' own)";
    }
    std::cerr << '\n';
  }
  return ExitOk;
}

// Options that belong to the paths after them: in parse order, each
// --package or --tag changes the group that the following paths join. One
// after the last path or manifest would apply to nothing: false, with the
// reason.
bool GroupBuildInputs(CLI::App& build, CLI::Option* package, CLI::Option* tag, CLI::Option* manifest,
                      CLI::Option* paths, CLI::Option* images, BuildOptions& options, std::string& error) {
  std::string currentPackage = options.Output.stem().empty() ? "default" : DisplayPath(options.Output.stem());
  std::uint8_t currentTag = 0;
  // The --package and the --tag that no path has taken yet; a second one
  // before a path would silently replace the first.
  std::string unusedPackage, unusedTag;
  std::map<const CLI::Option*, std::size_t> used;
  for (const CLI::Option* option : build.parse_order()) {
    const std::size_t index = used[option]++;
    if (index >= option->results().size()) continue;
    const std::string& value = option->results()[index];
    if (option == package || option == tag) {
      std::string& unused = option == package ? unusedPackage : unusedTag;
      const std::string given = (option == package ? "--package " : "--tag ") + ShownName(value);
      if (!unused.empty()) {
        error = "build: " + unused + " is followed by " + given + " before any path: give the paths of each";
        return false;
      }
      unused = given;
      if (option == package) {
        currentPackage = value;
      } else {
        currentTag = ParseTag(value).value_or(0);  // checked by the option's validator
      }
    } else if (option == manifest || option == paths || option == images) {
      (option == manifest ? options.Manifests : options.Inputs)
          .push_back({value, currentPackage, currentTag, "", option == images});
      unusedPackage.clear();
      unusedTag.clear();
    }
  }
  const std::string& unused = !unusedPackage.empty() ? unusedPackage : unusedTag;
  if (unused.empty()) return true;
  error = "build: " + unused + " comes after the last path and applies to nothing: give it before the paths "
          "it is for";
  return false;
}

// The command line's build: options, the groups they make, and the run.
struct BuildCommandLine {
  BuildOptions Options;
  std::vector<std::string> Packages, Tags, Manifests, Paths, Images;
  ImageFlags ImageOptions;
  CLI::App* Command = nullptr;
  CLI::Option* PackageOption = nullptr;
  CLI::Option* TagOption = nullptr;
  CLI::Option* ManifestOption = nullptr;
  CLI::Option* PathsOption = nullptr;
  CLI::Option* ImagesOption = nullptr;

  int Run() {
    std::string error;
    Options.Choice = ImageOptions.Choice();
    if (!GroupBuildInputs(*Command, PackageOption, TagOption, ManifestOption, PathsOption, ImagesOption, Options,
                          error)) {
      Complain(error);
      return ExitFailure;
    }
    return RunBuild(Options);
  }
};

}  // namespace

void AddBuildCommand(CommandLine& line) {
  auto state = std::make_shared<BuildCommandLine>();
  CLI::App& build = line.Add("build", "Hash files and write a database of them", [state] { return state->Run(); });
  state->Command = &build;
  build.add_option("-o,--output", state->Options.Output, "The database to write")->option_text("FILE")->required();
  state->PackageOption =
      build.add_option("--package", state->Packages, "Package of the paths that follow (default: the output's name)")
          ->option_text("NAME")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  state->TagOption = build.add_option("--tag", state->Tags, "Tag, 0 to 255, of the paths that follow (default 0)")
                         ->option_text("N")
                         ->allow_extra_args(false)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                         ->check(TagValidator());
  state->ManifestOption =
      build.add_option("--manifest", state->Manifests, "Read inputs from a manifest file, - for standard input")
          ->option_text("FILE")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  state->PathsOption = build.add_option("PATH", state->Paths, "Files and directories to add")->type_name("");
  state->ImagesOption =
      build.add_option("--image", state->Images, ImageFlags::ImageHelp("Disk images whose files to add"))
          ->option_text("IMAGE")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  state->ImageOptions.AddTo(build, false);
  build.add_flag("-L,--follow-symlinks", state->Options.FollowSymlinks, "Follow symbolic links inside directories");
  build.add_flag("--skip-unreadable", state->Options.SkipUnreadable,
                 "Write the database even when some files cannot be read");
  build.add_flag("-q,--quiet", state->Options.Quiet, "No summary");
}

}  // namespace quillon::tool
