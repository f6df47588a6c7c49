// quillon build: hashes files and writes a database of them.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tool/commands/commands.h"
#include "tool/core/listing.h"
#include "tool/core/manifest.h"
#include "tool/core/text_format.h"
#include "tool/support/disk_image.h"
#include "tool/support/file_facts.h"
#include "tool/support/file_walker.h"
#include "tool/support/image_files.h"
#include "tool/support/input_source.h"
#include "tool/support/library.h"
#include "tool/support/ordered_map.h"
#include "tool/support/output_target.h"
#include "tool/support/platform.h"
#include "tool/support/progress_line.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

enum class SourceKind { Paths, Manifest, Listing, Image };

// Where inputs come from, in the order given: a file or directory, a
// manifest of them, a disk image, or a listing of files hashed elsewhere; each with the
// package and tag in force where it was given.
struct BuildSource {
  SourceKind Kind = SourceKind::Paths;
  std::string Path;
  std::string Package;
  std::uint8_t Tag = 0;
};

// Paths to add under one package and tag, given on the command line or by a
// manifest (whose relative paths are relative to the manifest), or a
// listing to add entry by entry.
struct BuildInput {
  std::string Path;
  std::string Package;
  std::uint8_t Tag = 0;
  std::string Origin;  // where the input came from, for messages; empty for the command line
  fs::path Base;
  bool Listing = false;
  bool Image = false;  // Path names a disk image, whose files are added
};

struct BuildOptions {
  std::filesystem::path Output;
  std::vector<BuildSource> Sources;
  ImageChoice Choice;
  unsigned Jobs = 0;  // 0: one a core
  WalkFlags Walk;
  bool SkipUnreadable = false;
  bool ListDuplicates = false;
  bool Quiet = false;
  bool Force = false;         // -o may replace a file that is no database
  bool PackageGiven = false;  // some --package was given: the output's name names no package
};

// Files are hashed this many at a time, on every thread, and added in the
// order of the walk.
constexpr std::size_t HashBatchSize = 4096;

// Package numbers by name, looked up by any string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using PackageNumbers = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;

// A listing is read a piece at a time, each piece whole lines, and the
// pieces are read on every thread; what each gives is added in the order of
// the listing, so that the database is the same whatever the threads.
constexpr std::size_t ListingPieceBytes = std::size_t{1} << 17;
// Pieces read ahead for each thread: a thread takes several at a time.
constexpr std::size_t ListingPiecesAhead = 16;
static_assert(ListingPieceBytes > MaxListingLineBytes, "a piece holds a line of the longest length and its end");

struct ListingPiece {
  std::string Bytes;                       // whole lines, the last one without its end only at the end of the listing
  ListingParser Parser;                    // with the columns in force at the piece's first line
  std::optional<std::string> ReadFailure;  // the listing could not be read on after the piece
};

// One entry of a piece, all that the database takes of it.
struct ListedFile {
  static constexpr std::uint32_t NoPath = UINT32_MAX;
  std::uint64_t Hash = 0;
  std::uint32_t NameHash = 0;   // the name key's, when HasKey
  std::uint32_t Package = 0;    // in the numbering of the thread that read the piece
  std::uint32_t Path = NoPath;  // in Paths, where a message or --list-duplicates needs it
  std::uint32_t Line = 0;       // from 1 in the piece
  std::uint8_t NameLength = 0;
  std::uint8_t Tag = 0;
  bool HasHash = false;
  bool HasKey = false;
};

// What a piece of a listing holds, read on any thread: its files in order,
// the packages that the thread that read it numbered first in it, and the
// first line that stops the build, if any, after which nothing is read.
struct ListedPiece {
  enum class Stop { None, BadLine, LongLine, ReadFailure };
  std::vector<ListedFile> Files;
  std::vector<std::string> Paths;
  std::vector<std::string> NewPackages;  // the thread's next numbers, in order
  unsigned Thread = 0;                   // the thread that read the piece
  std::uint32_t Lines = 0;
  Stop Stopped = Stop::None;
  std::uint32_t StopLine = 0;                // in the piece, from 1
  std::optional<std::uint32_t> StopPackage;  // the package the stopping line named
  std::string StopReason;
  std::string KeyError;  // the reason of the files without a name key
};

// The packages a thread has numbered, by name: the numbers go on from piece
// to piece, and each piece tells the names it numbered first, so that the
// database's own numbers are made in the listing's order where the pieces
// are added.
using ThreadPackages = PackageNumbers;

// A thread's packages where its pieces are added: the names by its numbers,
// and the database's number of each once made.
struct ListingPackages {
  std::vector<std::string> Names;
  std::vector<std::optional<std::uint32_t>> Numbers;
};

// Reads the lines of `piece` as the listing's lines: every file a line gives,
// with its package (`package` where the line names none), tag and keys.
ListedPiece ReadListingPiece(const ListingPiece& piece, const std::string& package, std::uint8_t tag, bool keepPaths,
                             unsigned thread, ThreadPackages& packages) {
  ListedPiece read;
  read.Thread = thread;
  ListingParser parser = piece.Parser;
  std::string_view rest = piece.Bytes;
  const auto stop = [&](ListedPiece::Stop why, std::string reason) {
    read.Stopped = why;
    read.StopLine = read.Lines;
    read.StopReason = std::move(reason);
    return std::move(read);
  };
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++read.Lines;
    if (line.size() > MaxListingLineBytes) return stop(ListedPiece::Stop::LongLine, "");
    ListingLineResult parsed = parser.Parse(line);
    if (auto* failure = std::get_if<ListingError>(&parsed)) {
      return stop(ListedPiece::Stop::BadLine, std::move(failure->Message));
    }
    auto* entry = std::get_if<ListingEntry>(&parsed);
    if (entry == nullptr) continue;
    ListedFile file;
    file.Line = read.Lines;
    const std::string_view packageName = entry->Package ? std::string_view(*entry->Package) : package;
    auto known = packages.find(packageName);
    if (known == packages.end()) {
      known = packages.emplace(std::string(packageName), static_cast<std::uint32_t>(packages.size())).first;
      read.NewPackages.emplace_back(packageName);
    }
    file.Package = known->second;
    std::string error;
    LibraryString libraryPath;
    if (!ToLibraryPath(PathFromUtf8(entry->Path), libraryPath, error)) {
      read.StopPackage = file.Package;
      return stop(ListedPiece::Stop::BadLine, std::move(error));
    }
    // A name key takes the low 32 bits of the size.
    NameKey key{};
    file.HasKey = DataBaseWriter::NameKeyOf(NameKeyName(libraryPath), static_cast<std::uint32_t>(entry->Size), key,
                                            read.KeyError);
    file.NameHash = key.NameHash;
    file.NameLength = key.NameLength;
    file.HasHash = entry->Hash.has_value();
    file.Hash = entry->Hash.value_or(0);
    file.Tag = entry->Tag.value_or(tag);
    if (!file.HasKey || (file.HasHash && keepPaths)) {
      file.Path = static_cast<std::uint32_t>(read.Paths.size());
      read.Paths.push_back(std::move(entry->Path));
    }
    read.Files.push_back(file);
  }
  if (piece.ReadFailure) return stop(ListedPiece::Stop::ReadFailure, *piece.ReadFailure);
  return read;
}

// Reads `input` into pieces of whole lines, each with the columns in force
// at its start, until its end, a read failure (the last piece says so), a
// line too long for any piece (the last piece), or `feed` wants no more.
void ReadListingPieces(InputFile& input, const std::function<bool(ListingPiece)>& feed) {
  ListingParser columns;
  std::string pending;
  for (;;) {
    std::size_t filled = pending.size();
    pending.resize(ListingPieceBytes);
    std::optional<std::string> failure;
    bool ended = false;
    while (filled < pending.size()) {
      std::size_t got = 0;
      std::string error;
      if (!input.Read(pending.data() + filled, pending.size() - filled, got, error)) {
        failure = std::move(error);
        break;
      }
      if (got == 0) {
        ended = true;
        break;
      }
      filled += got;
    }
    pending.resize(filled);
    // The piece ends after its last line end; what follows is the start of
    // the next piece, but at the end of the listing (the last line may lack
    // its end) and where no line ends in the whole piece (a line too long).
    const std::size_t lastEnd = pending.rfind('\n');
    std::size_t cut = pending.size();
    if (!ended && lastEnd != std::string::npos) cut = lastEnd + 1;
    if (failure) cut = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    std::string rest = pending.substr(cut);
    pending.resize(cut);
    ListingPiece piece{std::move(pending), columns, std::move(failure)};
    columns.FollowHeaders(piece.Bytes);
    const bool last = ended || piece.ReadFailure || lastEnd == std::string::npos;
    if (!feed(std::move(piece)) || last) return;
    pending = std::move(rest);
  }
}

class DataBaseBuilder {
 public:
  DataBaseBuilder(const BuildOptions& options, const OutputTarget& output) : Options(options), Output(output) {
    Writer.SetSortThreads(ThreadCount(Options.Jobs));
  }

  // Makes the package of each input, in the order of their first inputs,
  // and checks their names as the file will store them, before anything is
  // hashed.
  // A name that cannot be stored is told with the input that gave it.
  bool AddPackages(const std::vector<BuildInput>& inputs, std::string& error) {
    for (const BuildInput& input : inputs) {
      if (!input.Listing && !PackageIndex(input.Package, error)) {
        if (!input.Origin.empty()) error = input.Origin + ": " + error;
        return false;
      }
    }
    // The packages that listings name come as they are read, and are checked
    // with the rest before the file is written.
    return Writer.PackageCount() == 0 || CheckPackageNames(error);
  }

  // Adds the files of an input whose package AddPackages made; they are
  // hashed once a batch is full, and at the latest by Flush.
  void Add(const BuildInput& input) {
    fs::path root = PathFromUtf8(input.Path);
    if (root.is_relative() && !input.Base.empty()) root = input.Base / root;
    std::string ignored;
    const std::uint32_t package = *PackageIndex(input.Package, ignored);
    if (input.Image) {
      Flush();  // the files before the image keep their place
      AddImage(DisplayPath(root), package, input);
      return;
    }
    FileWalker walker(
        Options.Walk.Options(),
        [&](const fs::path& file) {
          if (Output.IsOwnFile(file)) return;
          Batch.push_back(file);
          BatchTargets.push_back({package, input.Tag});
          ++Found;
          if (Batch.size() >= HashBatchSize) Flush();
        },
        [&](const fs::path& file, const std::string& reason) { Fail(DisplayPath(file), input.Origin, reason); });
    walker.Walk(root);
    SkippedDirectories += walker.SkippedDirectories();
  }

  // Adds the entries of a listing, read in pieces on every thread and added
  // in order; false, with the file, line and reason said, on a line that is
  // not an entry (the lines before it are added, as their warnings are told).
  bool AddListing(const BuildInput& input) {
    Flush();
    std::string error;
    const std::string name = ShownInput(input.Path);
    InputFile file;
    if (!(input.Path == "-" ? file.OpenStandardInput(error) : file.OpenStream(PathFromUtf8(input.Path), error))) {
      Complain("build: cannot read listing " + name + ": " + error);
      return false;
    }
    // No line of a listing is shorter than this (a hash, a size and a name
    // of a few characters each): the file's size bounds the entries.
    constexpr std::uint64_t ShortestLine = 24;
    Writer.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size() / ShortestLine, SIZE_MAX)));
    const unsigned threads = ThreadCount(Options.Jobs);
    OrderedMap<ListingPiece, ListedPiece> map(threads, ListingPiecesAhead * threads);
    map.Start([&file](const auto& feed) { ReadListingPieces(file, feed); });
    // Each thread's numbers of the packages, and the database's numbers of
    // them once a file of them is added.
    std::vector<ThreadPackages> threadPackages(map.ThreadCount());
    std::vector<ListingPackages> added(map.ThreadCount());
    std::uint64_t linesBefore = 0;  // in the pieces added so far
    bool stopped = false;
    map.Run(
        [&](const ListingPiece& piece, unsigned thread) {
          return ReadListingPiece(piece, input.Package, input.Tag, Options.ListDuplicates, thread,
                                  threadPackages[thread]);
        },
        [&](ListingPiece&, ListedPiece& read) {
          if (stopped) return;
          if (!AddListedPiece(read, added[read.Thread], name, linesBefore)) {
            stopped = true;
            map.Abandon();
          }
          linesBefore += read.Lines;
        },
        [](const MapProgress&) {});
    return !stopped;
  }

  // The progress line goes before the summary and the complaints.
  void EndProgress() { Progress.Clear(); }

  // Hashes the files of the batch and adds them in order.
  void Flush() {
    ExamineFiles(Batch, ThreadCount(Options.Jobs), [&](std::size_t index, const FileFacts& facts) {
      const std::string shown = DisplayPath(Batch[index]);
      ++Done;
      Progress.Update({Done, Found, false}, shown);
      if (!facts.Readable) {
        Fail(shown, "", facts.Error);
      } else {
        AddFile(shown, facts.KeyName, facts.Size, facts.Hash, BatchTargets[index].first, BatchTargets[index].second);
      }
    });
    Batch.clear();
    BatchTargets.clear();
  }

  // One record for each content hash, the first input's; the others are
  // counted and, when asked, kept to be listed.
  void DropLaterDuplicates() {
    Writer.KeepFirstOfEachHash([&](const DroppedRecord& dropped) {
      ++Duplicates;
      if (dropped.Package != dropped.KeptPackage) ++LeftToOtherPackage;
      if (Options.ListDuplicates) Dropped.push_back({dropped.Sequence, dropped.KeptPackage});
    });
    std::sort(Dropped.begin(), Dropped.end());
  }

  // Each file left to an earlier one, in the order of the inputs: its path
  // and the package that kept the content.
  void ListDuplicates() const {
    for (const auto& [sequence, package] : Dropped) {
      const std::string& path = RecordPaths[sequence];
      const std::string& kept = PackageNames[package];
      std::cout << MarkedLine().Field(path).Between("\t").Field(kept).Text() << '\n';
    }
  }

  bool Write(std::string& error) {
    return CheckPackageNames(error) &&
           Output.Write([this](DataBaseOutput out, std::string& failure) { return Writer.WriteTo(out, failure); },
                        error);
  }

  std::size_t Files = 0;
  std::size_t WithoutHash = 0;
  std::size_t WithoutNameKey = 0;
  std::size_t Empty = 0;  // files with the empty file's content hash
  std::size_t Failures = 0;
  std::size_t ImageSkipped = 0;          // entries of images that are no files to add
  std::uint64_t SkippedDirectories = 0;  // not entered: -x, --exclude
  std::size_t Duplicates = 0;
  std::size_t LeftToOtherPackage = 0;
  const DataBaseWriter& Contents() const { return Writer; }

 private:
  // The index of the package called `name`, made when it is new; nullopt
  // (with `error` set) for a name that cannot be stored.
  std::optional<std::uint32_t> PackageIndex(const std::string& name, std::string& error) {
    if (const auto known = Packages.find(name); known != Packages.end()) return known->second;
    std::u16string wide = Utf8ToUtf16(name);
    std::vector<std::uint8_t> stored;
    if (Utf16ToUtf8(wide) != name) {
      error = "package name \"" + ShownName(name) + "\" is not valid UTF-8";
      return std::nullopt;
    }
    if (!EncodePackageName(wide, false, stored, error)) {
      error = "package name \"" + ShownName(name) + "\": " + error;
      return std::nullopt;
    }
    if (Writer.PackageCount() >= MaxPackagesCount) {
      error = "package \"" + ShownName(name) + "\" would be package " + std::to_string(MaxPackagesCount + 1) +
              "; a database holds at most " + std::to_string(MaxPackagesCount);
      return std::nullopt;
    }
    const std::uint32_t index = Writer.AddPackage(std::move(wide));
    Packages.emplace(name, index);
    if (Options.ListDuplicates) PackageNames.push_back(name);
    return index;
  }

  // The writer's check of the names together. Each name alone fits, as
  // PackageIndex checked, so what it refuses is names too short to fill the
  // area the format needs: with one package, a name of one character or
  // none, which is told in the words of the command line.
  bool CheckPackageNames(std::string& error) const {
    if (Writer.CheckPackageNames(error)) return true;
    if (Packages.size() != 1) return false;
    const std::string& name = Packages.begin()->first;
    const bool fromOutput = !Options.PackageGiven && name == DisplayPath(Options.Output.stem());
    error = "package name \"" + ShownName(name) + "\"" +
            (fromOutput ? " (the output file's name, as no --package gives one)" : "") +
            " must be two characters or more" + (fromOutput ? ": name the package with --package NAME" : "");
    return false;
  }

  // Adds the files of a piece of a listing in order, each package as it is
  // first named, then stops where the piece stopped; false, with the line
  // and reason told, when the build stops. `linesBefore` counts the lines
  // of the listing before the piece; `packages` are those of the thread
  // that read it.
  bool AddListedPiece(ListedPiece& read, ListingPackages& packages, const std::string& name,
                      std::uint64_t linesBefore) {
    const auto refuse = [&](std::uint64_t line, const std::string& reason) {
      Complain(name + ": line " + std::to_string(linesBefore + line) + ": " + reason);
      return false;
    };
    for (std::string& package : read.NewPackages) packages.Names.push_back(std::move(package));
    packages.Numbers.resize(packages.Names.size());
    std::string error;
    const auto packageOf = [&](std::uint32_t local) {
      if (!packages.Numbers[local]) packages.Numbers[local] = PackageIndex(packages.Names[local], error);
      return packages.Numbers[local];
    };
    for (ListedFile& file : read.Files) {
      const auto package = packageOf(file.Package);
      if (!package) return refuse(file.Line, error);
      std::string noPath;
      std::string& path = file.Path == ListedFile::NoPath ? noPath : read.Paths[file.Path];
      const NameKey key{file.NameHash, file.NameLength};
      AddKeyedFile(path, file.HasKey ? &key : nullptr, read.KeyError,
                   file.HasHash ? std::optional<std::uint64_t>(file.Hash) : std::nullopt, *package, file.Tag);
    }
    switch (read.Stopped) {
      case ListedPiece::Stop::None: return true;
      case ListedPiece::Stop::BadLine:
        // The package of the line is made before its path is read.
        if (read.StopPackage && !packageOf(*read.StopPackage)) return refuse(read.StopLine, error);
        return refuse(read.StopLine, read.StopReason);
      case ListedPiece::Stop::LongLine:
        Complain(name + ": line " + std::to_string(linesBefore + read.StopLine) + " is longer than " +
                 std::to_string(MaxListingLineBytes) + " bytes");
        return false;
      case ListedPiece::Stop::ReadFailure: break;
    }
    Complain(name + ": " + read.StopReason);
    return false;
  }

  void AddFile(const std::string& shown, const std::u16string& keyName, std::uint64_t size,
               std::optional<std::uint64_t> hash, std::uint32_t package, std::uint8_t tag) {
    // A name key takes the low 32 bits of the size.
    NameKey key;
    std::string nameKeyError;
    const bool keyed = DataBaseWriter::NameKeyOf(keyName, static_cast<std::uint32_t>(size), key, nameKeyError);
    AddKeyedFile(shown, keyed ? &key : nullptr, nameKeyError, hash, package, tag);
  }

  // Adds a file by its name key (none when `nameKeyError` told why there is
  // none) and content hash.
  void AddKeyedFile(const std::string& shown, const NameKey* key, const std::string& nameKeyError,
                    std::optional<std::uint64_t> hash, std::uint32_t package, std::uint8_t tag) {
    // A name that is too long for a name key still leaves the content hash
    // to know the file by; a file with neither cannot be listed at all.
    const bool hasNameKey = key != nullptr;
    if (!hasNameKey && !hash) {
      Fail(shown, "", nameKeyError + ", and the file has no content hash");
      return;
    }
    if (hasNameKey) Writer.AddNameKey(*key);
    ++Files;
    if (!hasNameKey) {
      ++WithoutNameKey;
      Progress.Clear();
      Complain("warning: " + ShownName(shown) + ": " + nameKeyError + ": known by content only");
    }
    if (hash) {
      if (*hash == EmptyFileContentHash()) ++Empty;
      Writer.AddFileRecord(*hash, package, tag);
      if (Options.ListDuplicates) RecordPaths.push_back(shown);
    } else {
      // Larger than the whole-file limit and not an executable: known by
      // name and size only.
      ++WithoutHash;
    }
  }

  // Adds every file of the image's chosen volumes as a file on disk of the
  // same name and bytes is added, one at a time on this thread.
  void AddImage(const std::string& image, std::uint32_t package, const BuildInput& input) {
    ImageFileReader& reader = ImageReader();
    DiskImageWalker walker(
        Options.Choice,
        [&](ImageFile file) {
          ++Found;
          ++Done;
          Progress.Update({Done, Found, false}, file.Location.Display());
          LibraryString name;
          ExaminedFile examined;
          std::string error;
          if (!ExamineImageFile(file, reader, name, examined, error)) {
            Fail(file.Location.Display(), "", error);
            return;
          }
          AddFile(file.Location.Display(), NameKeyName(name), examined.Size, examined.Hash, package, input.Tag);
        },
        [&](const ImageLocation& where, const std::string& reason) { Fail(where.Display(), input.Origin, reason); },
        [&](const ImageLocation& where, const std::string& note) {
          Progress.Clear();
          Complain("warning: " + ShownName(where.Display()) + ": " + note);
        });
    walker.Walk(image, image);
    ImageSkipped += walker.Skipped().Total();
  }

  ImageFileReader& ImageReader() {
    if (!Reader) Reader = std::make_unique<ImageFileReader>();
    return *Reader;
  }

  void Fail(const std::string& shown, const std::string& origin, const std::string& reason) {
    ++Failures;
    Progress.Clear();
    Complain((origin.empty() ? "" : origin + ": ") + ShownName(shown) + ": " + reason);
  }

  const BuildOptions& Options;
  const OutputTarget& Output;
  std::unique_ptr<ImageFileReader> Reader;  // one for every file of the images, its buffer being 64 KiB
  DataBaseWriter Writer;
  // The files found by the walks and those added or refused so far: the
  // total is known only when the last input is walked.
  std::uint64_t Found = 0, Done = 0;
  ProgressLine Progress{std::cerr, StandardErrorProgressStyle(Options.Quiet)};
  PackageNumbers Packages;
  std::vector<fs::path> Batch;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> BatchTargets;  // package and tag of each file of the batch
  // Only for --list-duplicates: the path of each record and the package names.
  std::vector<std::string> RecordPaths;
  std::vector<std::string> PackageNames;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Dropped;  // record and the package that kept its hash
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

// The inputs in the order given, manifests read whole (so that a bad line
// stops the build before anything is hashed); false, with the complaint
// made, when a manifest cannot be read, or standard input is given for more
// than one manifest or listing, or is closed.
bool ExpandSources(const BuildOptions& options, std::vector<BuildInput>& inputs) {
  StandardInputUses uses;
  for (const BuildSource& source : options.Sources) {
    if (source.Kind == SourceKind::Listing) uses.Add(source.Path, "a --from-listing");
    if (source.Kind == SourceKind::Manifest) uses.Add(source.Path, "a --manifest");
  }
  std::string error;
  if (!uses.Check(error)) {
    Complain("build: " + error);
    return false;
  }
  for (const BuildSource& source : options.Sources) {
    if (source.Kind != SourceKind::Manifest) {
      inputs.push_back({source.Path, source.Package, source.Tag, "", fs::path(), source.Kind == SourceKind::Listing,
                        source.Kind == SourceKind::Image});
      continue;
    }
    const std::string name = ShownInput(source.Path);
    ManifestResult parsed;
    if (!ReadManifest(source.Path, parsed, error)) {
      Complain("cannot read manifest " + name + ": " + error);
      return false;
    }
    if (const auto* failure = std::get_if<ManifestError>(&parsed)) {
      Complain(name + ": line " + std::to_string(failure->Line) + ": " + failure->Message);
      return false;
    }
    const fs::path base = source.Path == "-" ? fs::path() : PathFromUtf8(source.Path).parent_path();
    for (const ManifestEntry& entry : std::get<std::vector<ManifestEntry>>(parsed)) {
      inputs.push_back({entry.Path, entry.Package.value_or(source.Package), entry.Tag.value_or(source.Tag),
                        name + ": line " + std::to_string(entry.Line), base, false, entry.Image});
    }
  }
  return true;
}

// False, with the reason, when the output is a file the build reads as
// such: a manifest, a listing or a disk image. (A walk leaves the output
// out of a directory it lies in.)
bool CheckInputsAreNotTheOutput(const BuildOptions& options, const std::vector<BuildInput>& inputs,
                                const OutputTarget& target, std::string& error) {
  const auto check = [&](const std::string& path, const fs::path& base, const char* what) {
    if (path == "-") return true;
    fs::path file = PathFromUtf8(path);
    if (file.is_relative() && !base.empty()) file = base / file;
    return target.CheckNotInput(file, std::string(what) + " " + ShownName(DisplayPath(file)), error);
  };
  for (const BuildSource& source : options.Sources) {
    if (source.Kind == SourceKind::Manifest && !check(source.Path, fs::path(), "the manifest")) return false;
  }
  for (const BuildInput& input : inputs) {
    if (input.Listing && !check(input.Path, input.Base, "the listing")) return false;
    if (input.Image && !check(input.Path, input.Base, "the disk image")) return false;
  }
  return true;
}

int RunBuild(const BuildOptions& options) {
  std::vector<BuildInput> inputs;
  if (!ExpandSources(options, inputs)) return ExitFailure;
  if (inputs.empty()) {
    const bool manifests = std::any_of(options.Sources.begin(), options.Sources.end(),
                                       [](const BuildSource& source) { return source.Kind == SourceKind::Manifest; });
    Complain(manifests ? "build: nothing to add: the manifest lists no input"
                       : "build: nothing to add: give files, directories, --image, --manifest or --from-listing");
    return ExitFailure;
  }
  std::string error;
  OutputTarget target;
  const auto replacing = options.Force ? OutputTarget::Replacing::AnyFile : OutputTarget::Replacing::DataBasesOnly;
  if (!target.Resolve(options.Output, replacing, error) ||
      !CheckInputsAreNotTheOutput(options, inputs, target, error) || !target.CheckReplaceable(error)) {
    Complain("build: cannot write " + ShownName(DisplayPath(options.Output)) + ": " + error);
    return ExitFailure;
  }
  DataBaseBuilder builder(options, target);
  if (!builder.AddPackages(inputs, error)) {
    Complain("build: " + error);
    return ExitFailure;
  }
  for (const BuildInput& input : inputs) {
    if (!input.Listing) {
      builder.Add(input);
    } else if (!builder.AddListing(input)) {
      Complain("build: nothing written to " + ShownName(DisplayPath(options.Output)));
      return ExitFailure;
    }
  }
  builder.Flush();
  builder.EndProgress();

  const std::string output = ShownName(DisplayPath(options.Output));
  if (builder.Failures > 0 && !options.SkipUnreadable) {
    Complain("build: " + CountOf(builder.Failures, "input", "inputs") + " could not be read; nothing written to " +
             output + " (--skip-unreadable writes the rest)");
    return ExitFailure;
  }
  builder.DropLaterDuplicates();
  if (!builder.Write(error)) {
    Complain("build: cannot write " + output + ": " + error);
    return ExitFailure;
  }

  if (options.ListDuplicates) builder.ListDuplicates();
  if (!options.Quiet) {
    const DataBaseWriter& contents = builder.Contents();
    std::cerr << "quillon: wrote " << output << ": " << CountOf(builder.Files, "file", "files") << " in "
              << CountOf(contents.PackageCount(), "package", "packages") << ", "
              << CountOf(contents.FileRecordCount(), "file record", "file records") << ", "
              << CountOf(contents.NameKeyCount(), "name key", "name keys");
    if (builder.Duplicates > 0) {
      std::cerr << "; " << CountOf(builder.Duplicates, "file", "files")
                << (builder.Duplicates == 1 ? " has the content of an earlier file and keeps no record of its own"
                                            : " have the content of an earlier file and keep no record of their own")
                << ", " << builder.LeftToOtherPackage << " of them left to an earlier package"
                << (options.ListDuplicates ? "" : " (--list-duplicates names them)");
    }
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
    if (builder.Empty > 0) {
      std::cerr << "; " << CountOf(builder.Empty, "empty file", "empty files")
                << " (or of NUL bytes only), whose content hash is every such file's and tells of no package";
    }
    if (builder.Failures > 0) {
      std::cerr << "; " << CountOf(builder.Failures, "input", "inputs") << " skipped, unreadable";
    }
    if (builder.ImageSkipped > 0) {
      std::cerr << "; " << CountOf(builder.ImageSkipped, "entry", "entries")
                << " of images skipped (deleted, links, the file systems' own)";
    }
    std::cerr << SkippedDirectoriesNote(builder.SkippedDirectories) << '\n';
  }
  return Finished(ExitOk);
}

// Options that belong to the paths after them: in parse order, each
// --package or --tag changes the group that the following paths join. One
// after the last path or manifest would apply to nothing: false, with the
// reason.
bool GroupBuildInputs(CLI::App& build, CLI::Option* package, CLI::Option* tag, CLI::Option* manifest,
                      CLI::Option* listing, CLI::Option* paths, CLI::Option* images, BuildOptions& options,
                      std::string& error) {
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
    } else if (option == manifest || option == listing || option == paths || option == images) {
      const SourceKind kind = option == manifest  ? SourceKind::Manifest
                              : option == listing ? SourceKind::Listing
                              : option == images  ? SourceKind::Image
                                                  : SourceKind::Paths;
      options.Sources.push_back({kind, value, currentPackage, currentTag});
      unusedPackage.clear();
      unusedTag.clear();
    }
  }
  const std::string& unused = !unusedPackage.empty() ? unusedPackage : unusedTag;
  if (unused.empty()) return true;
  error = "build: " + unused +
          " comes after the last path and applies to nothing: give it before the paths "
          "it is for";
  return false;
}

// The command line's build: options, the groups they make, and the run.
struct BuildCommandLine {
  BuildOptions Options;
  std::vector<std::string> Packages, Tags, Manifests, Listings, Paths, Images;
  ImageFlags ImageOptions;
  CLI::App* Command = nullptr;
  CLI::Option* PackageOption = nullptr;
  CLI::Option* TagOption = nullptr;
  CLI::Option* ManifestOption = nullptr;
  CLI::Option* ListingOption = nullptr;
  CLI::Option* PathsOption = nullptr;
  CLI::Option* ImagesOption = nullptr;

  int Run() {
    std::string error;
    Options.Choice = ImageOptions.Choice();
    Options.PackageGiven = PackageOption->count() > 0;
    if (!GroupBuildInputs(*Command, PackageOption, TagOption, ManifestOption, ListingOption, PathsOption, ImagesOption,
                          Options, error)) {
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
  state->ListingOption =
      build
          .add_option(
              "--from-listing", state->Listings,
              "Add the files of a listing (quillon hash --listing) instead of hashing them, - for standard input")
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
  build.add_option("-j,--jobs", state->Options.Jobs, "Threads that hash or read listings (default: one a core)")
      ->option_text("N")
      ->check(RangeValidator(1, 1024));
  build.add_flag("--list-duplicates", state->Options.ListDuplicates,
                 "Name each file whose content an earlier file keeps, and the package that keeps it");
  state->Options.Walk.AddTo(build);
  build.add_flag("--skip-unreadable", state->Options.SkipUnreadable,
                 "Write the database even when some files cannot be read");
  build.add_flag("--force", state->Options.Force, ForceHelp);
  build.add_flag("-q,--quiet", state->Options.Quiet, "No summary");
}

}  // namespace quillon::tool
