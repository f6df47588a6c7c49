// Disk images through The Sleuth Kit.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <tsk/libtsk.h>

#include "tool/support/disk_image.h"
#include "tool/support/disk_image_source.h"
#include "tool/support/loaded_library.h"

// For the leak check of a build with the sanitizers. When The Sleuth Kit
// tries an image format that the image turns out not to have (AFF, VMDK,
// VHD), it keeps a little of what it allocated, once per image, and libewf
// keeps the chunks of an E01 image that it could not read whole. Debian
// builds it without frame pointers, so the stacks of its allocations reach
// past its own functions only when they are unwound the slow way.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:aff_open\nleak:vmdk_open\nleak:vhdi_open\nleak:libewf_read_io_handle_read_chunk_data\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
// For ThreadSanitizer: The Sleuth Kit converts FAT times with mktime, whose
// time zone state the C library guards with a lock of its own, which the
// checker does not see.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:tzset_internal\n";
}

namespace quillon::tool {

namespace {

// The Sleuth Kit's functions, reached through the library loaded when the
// first image is read rather than when the tool starts: it brings some
// forty shared libraries with it, which a run that reads no image would
// load for nothing. The library is Debian's, found by its soname on the
// system's paths.
struct TskCalls {
  decltype(&::tsk_error_get) ErrorGet = nullptr;
  decltype(&::tsk_error_reset) ErrorReset = nullptr;
  decltype(&::tsk_fs_close) FsClose = nullptr;
  decltype(&::tsk_fs_dir_close) FsDirClose = nullptr;
  decltype(&::tsk_fs_dir_get) FsDirGet = nullptr;
  decltype(&::tsk_fs_dir_getsize) FsDirGetsize = nullptr;
  decltype(&::tsk_fs_dir_open_meta) FsDirOpenMeta = nullptr;
  decltype(&::tsk_fs_file_attr_get) FsFileAttrGet = nullptr;
  decltype(&::tsk_fs_file_close) FsFileClose = nullptr;
  decltype(&::tsk_fs_file_open_meta) FsFileOpenMeta = nullptr;
  decltype(&::tsk_fs_file_read) FsFileRead = nullptr;
  decltype(&::tsk_fs_file_walk) FsFileWalk = nullptr;
  decltype(&::tsk_fs_open_img) FsOpenImg = nullptr;
  decltype(&::tsk_fs_open_vol) FsOpenVol = nullptr;
  decltype(&::tsk_img_close) ImgClose = nullptr;
  decltype(&::tsk_img_open_utf8_sing) ImgOpenUtf8Sing = nullptr;
  decltype(&::tsk_img_type_supported) ImgTypeSupported = nullptr;
  decltype(&::tsk_vs_close) VsClose = nullptr;
  decltype(&::tsk_vs_open) VsOpen = nullptr;
  decltype(&::tsk_vs_part_get) VsPartGet = nullptr;
};

// Where the loading failed, the reason; the calls otherwise. Loaded once,
// on first use, by whichever thread comes first.
struct LoadedTsk {
  TskCalls Calls;
  std::string Failure;
};

const LoadedTsk& LoadTsk() {
  static const LoadedTsk loaded = [] {
    LoadedTsk result;
    LoadedLibrary library;
    std::string reason;
    if (!library.Load(QUILLON_TSK_SONAME, reason)) {
      result.Failure = "cannot load The Sleuth Kit (" QUILLON_TSK_SONAME "): " + reason;
      return result;
    }
    const auto bind = [&](auto& call, const char* name) { library.Bind(call, name); };
    TskCalls& calls = result.Calls;
    bind(calls.ErrorGet, "tsk_error_get");
    bind(calls.ErrorReset, "tsk_error_reset");
    bind(calls.FsClose, "tsk_fs_close");
    bind(calls.FsDirClose, "tsk_fs_dir_close");
    bind(calls.FsDirGet, "tsk_fs_dir_get");
    bind(calls.FsDirGetsize, "tsk_fs_dir_getsize");
    bind(calls.FsDirOpenMeta, "tsk_fs_dir_open_meta");
    bind(calls.FsFileAttrGet, "tsk_fs_file_attr_get");
    bind(calls.FsFileClose, "tsk_fs_file_close");
    bind(calls.FsFileOpenMeta, "tsk_fs_file_open_meta");
    bind(calls.FsFileRead, "tsk_fs_file_read");
    bind(calls.FsFileWalk, "tsk_fs_file_walk");
    bind(calls.FsOpenImg, "tsk_fs_open_img");
    bind(calls.FsOpenVol, "tsk_fs_open_vol");
    bind(calls.ImgClose, "tsk_img_close");
    bind(calls.ImgOpenUtf8Sing, "tsk_img_open_utf8_sing");
    bind(calls.ImgTypeSupported, "tsk_img_type_supported");
    bind(calls.VsClose, "tsk_vs_close");
    bind(calls.VsOpen, "tsk_vs_open");
    bind(calls.VsPartGet, "tsk_vs_part_get");
    if (!library.MissingFunction().empty()) {
      result.Failure = "cannot load The Sleuth Kit (" QUILLON_TSK_SONAME "): no " + library.MissingFunction();
      result.Calls = TskCalls{};
    }
    return result;
  }();
  return loaded;
}

// The calls, once LoadTsk has succeeded (every image is walked first, and
// the walk stops where it failed).
const TskCalls& Tsk() { return LoadTsk().Calls; }

}  // namespace

namespace {

// NTFS keeps its own files ($MFT, $Bitmap, $Extend and the rest) in the
// first metadata entries of the root directory, and holds the entries up to
// the 24th in reserve, unused and so never deleted files.
constexpr TSK_INUM_T NtfsFirstUserEntry = 16;
constexpr TSK_INUM_T NtfsFirstUnreservedEntry = 24;

// "p2", the Nth partition as paths name it. (Formatted, since g++ 12 at -O3
// takes "p" + std::to_string(n) for an overlapping copy.)
std::string PartitionLabel(unsigned number) {
  char label[16];
  std::snprintf(label, sizeof label, "p%u", number);
  return label;
}

// The Sleuth Kit's message for the last failure of this thread, on one
// line, and the failure forgotten.
std::string TakeError(const char* fallback) {
  const char* text = Tsk().ErrorGet();
  std::string message = text != nullptr && *text != '\0' ? text : fallback;
  Tsk().ErrorReset();
  std::replace(message.begin(), message.end(), '\n', ' ');
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

// The open image, and its partition table when it has one; the file
// systems opened on it hold it until the last of them is closed.
struct OpenImage {
  TSK_IMG_INFO* Image = nullptr;
  TSK_VS_INFO* Table = nullptr;
  OpenImage() = default;
  OpenImage(const OpenImage&) = delete;
  OpenImage& operator=(const OpenImage&) = delete;
  ~OpenImage() {
    if (Table != nullptr) Tsk().VsClose(Table);
    if (Image != nullptr) Tsk().ImgClose(Image);
  }
};

}  // namespace

class ImageVolume {
 public:
  ImageVolume(std::shared_ptr<const OpenImage> image, TSK_FS_INFO* fileSystem, std::string imagePath)
      : Image(std::move(image)), FileSystem(fileSystem), Path(std::move(imagePath)) {}
  ~ImageVolume() { Tsk().FsClose(FileSystem); }
  ImageVolume(const ImageVolume&) = delete;
  ImageVolume& operator=(const ImageVolume&) = delete;

  TSK_FS_INFO* Get() const { return FileSystem; }
  // The image as it was opened, to open it again.
  const std::string& ImagePath() const { return Path; }

 private:
  std::shared_ptr<const OpenImage> Image;
  TSK_FS_INFO* FileSystem;
  std::string Path;
};

bool DiskImagesSupported() { return true; }

namespace {

// The formats besides raw that this Sleuth Kit was built to read.
ReadableImageFormats ReadableFormats() {
  const unsigned supported = Tsk().ImgTypeSupported();
  ReadableImageFormats formats;
  formats.Ewf = (supported & TSK_IMG_TYPE_EWF_EWF) != 0;
  formats.Vmdk = (supported & TSK_IMG_TYPE_VMDK_VMDK) != 0;
  formats.Vhd = (supported & TSK_IMG_TYPE_VHD_VHD) != 0;
  formats.Aff = (supported & (TSK_IMG_TYPE_AFF_AFF | TSK_IMG_TYPE_AFF_ANY)) != 0;
  return formats;
}

}  // namespace
const char* DiskImagesUnsupportedReason() { return ""; }

namespace {

// One entry of a listed directory, as the walk takes it.
struct ListedEntry {
  std::string Name;
  TSK_INUM_T Address = 0;
  bool Directory = false;
  bool Orphans = false;  // the folder of orphan files that the library makes up
  bool Deleted = false;
  std::uint64_t Size = 0;
};

struct FileCloser {
  void operator()(TSK_FS_FILE* file) const { Tsk().FsFileClose(file); }
};
using OwnedFile = std::unique_ptr<TSK_FS_FILE, FileCloser>;

// What a walk of a deleted file's blocks found.
struct BlockTally {
  std::uint64_t Covered = 0;  // bytes the blocks hold
  bool Reused = false;        // a block that a file in use holds
};

TSK_WALK_RET_ENUM TallyBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T, char*, std::size_t length,
                             TSK_FS_BLOCK_FLAG_ENUM flags, void* tally) {
  auto& counted = *static_cast<BlockTally*>(tally);
  if ((flags & TSK_FS_BLOCK_FLAG_ALLOC) != 0 && (flags & (TSK_FS_BLOCK_FLAG_RES | TSK_FS_BLOCK_FLAG_SPARSE)) == 0) {
    counted.Reused = true;
    return TSK_WALK_STOP;
  }
  counted.Covered += length;
  return TSK_WALK_CONT;
}

// Whether the content of a deleted file of `size` bytes is still all its
// own: the library knows blocks for the whole of it (or holds it inside the
// metadata), and none of them belongs to a file in use, which would have
// written its own bytes over it. The blocks are only listed, not read.
bool DeletedContentThere(TSK_FS_FILE* file, std::uint64_t size) {
  if (size == 0) return true;
  if (Tsk().FsFileAttrGet(file) == nullptr) {
    Tsk().ErrorReset();
    return false;
  }
  BlockTally tally;
  const bool failed = Tsk().FsFileWalk(file, TSK_FS_FILE_WALK_FLAG_AONLY, TallyBlock, &tally) != 0;
  Tsk().ErrorReset();
  return !failed && !tally.Reused && tally.Covered >= size;
}

// Directories deeper than this are not walked: an error row names the first
// of them. A tree on a disk is far shallower (a path of 4096 levels is 8 KiB
// even with names of one letter), and the walk's memory grows with the
// depth.
constexpr std::size_t MaxDirectoryDepth = 4096;

class VolumeWalk {
 public:
  VolumeWalk(std::shared_ptr<const ImageVolume> volume, ImageLocation where, const ImageChoice& choice,
             ImageSkips& skips, const DiskImageWalker::FileVisitor& onFile,
             const DiskImageWalker::ErrorVisitor& onError)
      : Volume(std::move(volume)),
        Where(std::move(where)),
        Choice(choice),
        Skips(skips),
        OnFile(onFile),
        OnError(onError) {}

  // Depth first, without recursion: one frame a directory being walked,
  // holding the entries of that directory still to take, and one path, cut
  // back to each frame's own as the walk returns to it.
  void Run() {
    TSK_FS_INFO* fileSystem = Volume->Get();
    Entered.insert(fileSystem->root_inum);
    std::string path;
    std::vector<Frame> frames;
    Frame root;
    if (!List(fileSystem->root_inum, path, false, root.Entries)) return;
    frames.push_back(std::move(root));
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.Next == top.Entries.size()) {
        frames.pop_back();
        continue;
      }
      ListedEntry entry = std::move(top.Entries[top.Next++]);
      path.resize(top.PathLength);
      path += "/";
      path += entry.Name;
      if (!entry.Directory) {
        ImageFile file;
        file.Volume = Volume;
        file.Address = entry.Address;
        file.Location = At(path);
        file.Name = std::move(entry.Name);
        file.Size = entry.Size;
        file.Deleted = entry.Deleted;
        OnFile(std::move(file));
        continue;
      }
      if (!Entered.insert(entry.Address).second) {
        OnError(At(path), "the directory is reached a second time: the file system is damaged");
        continue;
      }
      if (frames.size() >= MaxDirectoryDepth) {
        OnError(At(path), "the directory lies " + std::to_string(frames.size() + 1) + " levels deep, past the " +
                              std::to_string(MaxDirectoryDepth) + " that are walked: what it holds is left out");
        continue;
      }
      Frame inner;
      inner.PathLength = path.size();
      if (List(entry.Address, path, entry.Orphans, inner.Entries)) frames.push_back(std::move(inner));
    }
  }

 private:
  struct Frame {
    std::vector<ListedEntry> Entries;  // in name order
    std::size_t Next = 0;
    std::size_t PathLength = 0;  // the directory's own path
  };

  ImageLocation At(const std::string& path) const { return {Where.Image, Where.Partition, path}; }

  // The entries of a directory that the walk takes, in name order; what it
  // leaves out is counted. Every entry of the orphans' folder is deleted.
  bool List(TSK_INUM_T address, const std::string& path, bool orphans, std::vector<ListedEntry>& entries) {
    TSK_FS_INFO* fileSystem = Volume->Get();
    if (const std::string damage = DirectoryDamage(address); !damage.empty()) {
      OnError(At(path.empty() ? "/" : path), "cannot list the directory: " + damage);
      return false;
    }
    TSK_FS_DIR* directory = Tsk().FsDirOpenMeta(fileSystem, address);
    if (directory == nullptr) {
      OnError(At(path.empty() ? "/" : path), "cannot list the directory: " + TakeError("unknown failure"));
      return false;
    }
    const bool ntfsRoot = TSK_FS_TYPE_ISNTFS(fileSystem->ftype) && path.empty();
    const std::size_t count = Tsk().FsDirGetsize(directory);
    for (std::size_t i = 0; i < count; ++i) {
      TSK_FS_FILE* file = Tsk().FsDirGet(directory, i);
      if (file == nullptr) {
        Tsk().ErrorReset();
        continue;
      }
      Take(file, ntfsRoot, orphans, path, entries);
      Tsk().FsFileClose(file);
    }
    Tsk().FsDirClose(directory);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListedEntry& a, const ListedEntry& b) { return a.Name < b.Name; });
    return true;
  }

  // Why a directory's metadata cannot be right, or empty. A directory is
  // never sparse, so one larger than its file system is damaged, and The
  // Sleuth Kit would spend time in proportion to the size it claims mapping
  // its blocks.
  std::string DirectoryDamage(TSK_INUM_T address) const {
    TSK_FS_INFO* fileSystem = Volume->Get();
    TSK_FS_FILE* file = Tsk().FsFileOpenMeta(fileSystem, nullptr, address);
    if (file == nullptr || file->meta == nullptr) {
      if (file != nullptr) Tsk().FsFileClose(file);
      return "cannot read its metadata: " + TakeError("none found");
    }
    const TSK_OFF_T size = file->meta->size;
    Tsk().FsFileClose(file);
    const auto fileSystemBytes = static_cast<unsigned long long>(fileSystem->block_count) * fileSystem->block_size;
    if (size < 0 || static_cast<unsigned long long>(size) > fileSystemBytes) {
      return "it claims " + std::to_string(static_cast<unsigned long long>(size)) + " bytes, more than the " +
             std::to_string(fileSystemBytes) + " of its file system: the file system is damaged";
    }
    return "";
  }

  // The metadata of a deleted name that the listing gave without it (NTFS
  // gives none once the entry's sequence number has moved on, as deleting
  // the file moves it), read through the address that the name keeps; null
  // when that metadata is not the deleted file's any more.
  OwnedFile DeletedFileByAddress(const TSK_FS_NAME* name) const {
    if (name->meta_addr == 0) return nullptr;
    OwnedFile file(Tsk().FsFileOpenMeta(Volume->Get(), nullptr, name->meta_addr));
    Tsk().ErrorReset();
    if (!file || file->meta == nullptr) return nullptr;
    const TSK_FS_META* meta = file->meta;
    // In use again: another file's. NTFS counts each reuse of an entry in
    // its sequence number, which deleting the file moves on by one.
    if ((meta->flags & TSK_FS_META_FLAG_ALLOC) != 0) return nullptr;
    if (TSK_FS_TYPE_ISNTFS(Volume->Get()->ftype) && meta->seq != name->meta_seq &&
        meta->seq != ((name->meta_seq + 1) & 0xFFFFu)) {
      return nullptr;
    }
    return file;
  }

  void Take(TSK_FS_FILE* file, bool ntfsRoot, bool orphans, const std::string& path,
            std::vector<ListedEntry>& entries) {
    const TSK_FS_NAME* name = file->name;
    if (name == nullptr || name->name == nullptr || TSK_FS_ISDOT(name->name)) return;
    const bool deleted = orphans || (name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0;
    if (name->name[0] == '\0') {
      // No path can name such an entry. A deleted one is left out and
      // counted (with --deleted among those that cannot be read back); one
      // in use means the directory is damaged.
      if (deleted) {
        ++(Choice.Deleted ? Skips.DeletedContentGone : Skips.Deleted);
      } else {
        OnError(At(path.empty() ? "/" : path), "an entry without a name: the file system is damaged");
      }
      return;
    }
    OwnedFile byAddress;
    if (file->meta == nullptr && deleted && Choice.Deleted) {
      byAddress = DeletedFileByAddress(name);
      if (byAddress) file = byAddress.get();
    }
    const TSK_FS_META* meta = file->meta;
    const bool isDirectory = meta != nullptr ? meta->type == TSK_FS_META_TYPE_DIR : name->type == TSK_FS_NAME_TYPE_DIR;
    if (meta == nullptr) {
      if (isDirectory) {
        if (!deleted) OnError(At(path + "/" + name->name), "cannot read the directory's metadata");
      } else if (deleted) {
        ++(Choice.Deleted ? Skips.DeletedContentGone : Skips.Deleted);
      } else {
        OnError(At(path + "/" + name->name), "cannot read the file's metadata: " + TakeError("none found"));
      }
      Tsk().ErrorReset();
      return;
    }
    ListedEntry entry;
    entry.Name = name->name;
    entry.Address = meta->addr;
    entry.Deleted = deleted;
    // The folder of orphan files that the library makes up holds deleted
    // files that no directory names any more, under the names it gives them.
    if (meta->type == TSK_FS_META_TYPE_VIRT_DIR) {
      if (!Choice.Deleted || meta->addr != TSK_FS_ORPHANDIR_INUM(Volume->Get())) return;
      entry.Directory = true;
      entry.Orphans = true;
      entry.Deleted = false;
      entries.push_back(std::move(entry));
      return;
    }
    const bool ntfs = TSK_FS_TYPE_ISNTFS(Volume->Get()->ftype);
    if (meta->type == TSK_FS_META_TYPE_VIRT || (ntfsRoot && meta->addr < NtfsFirstUserEntry) ||
        (ntfs && orphans && meta->addr < NtfsFirstUnreservedEntry)) {
      ++Skips.FileSystemOwn;
      return;
    }
    if (meta->type == TSK_FS_META_TYPE_DIR) {
      if (deleted) return;  // not a file; what it held is counted where it is found
      entry.Directory = true;
      entries.push_back(std::move(entry));
      return;
    }
    if (meta->type != TSK_FS_META_TYPE_REG) {
      ++Skips.NotRegular;
      return;
    }
    entry.Size = meta->size > 0 ? static_cast<std::uint64_t>(meta->size) : 0;
    if (deleted) {
      if (!Choice.Deleted) {
        ++Skips.Deleted;
        return;
      }
      // Metadata that a newer file took, or content whose place is lost or
      // taken.
      const bool reused = (meta->flags & TSK_FS_META_FLAG_ALLOC) != 0;
      if (reused || !DeletedContentThere(file, entry.Size)) {
        ++Skips.DeletedContentGone;
        return;
      }
    }
    entries.push_back(std::move(entry));
  }

  std::shared_ptr<const ImageVolume> Volume;
  ImageLocation Where;
  const ImageChoice& Choice;
  ImageSkips& Skips;
  const DiskImageWalker::FileVisitor& OnFile;
  const DiskImageWalker::ErrorVisitor& OnError;
  std::set<TSK_INUM_T> Entered;
};

}  // namespace

void DiskImageWalker::Walk(const std::string& image, const std::string& shown) {
  if (const std::string& failure = LoadTsk().Failure; !failure.empty()) {
    OnError({shown, "", ""}, failure);
    return;
  }
  Tsk().ErrorReset();
  if (const std::string refusal = ImageSourceRefusal(image, ReadableFormats()); !refusal.empty()) {
    OnError({shown, "", ""}, refusal);
    return;
  }
  auto opened = std::make_shared<OpenImage>();
  opened->Image = Tsk().ImgOpenUtf8Sing(image.c_str(), TSK_IMG_TYPE_DETECT, 0);
  if (opened->Image == nullptr) {
    OnError({shown, "", ""}, "cannot open the image: " + TakeError("not an image of a known format"));
    return;
  }
  TSK_IMG_INFO* info = opened->Image;
  if (info->size <= 0) {
    OnError({shown, "", ""}, "the image is empty");
    return;
  }
  auto walkVolume = [&](TSK_FS_INFO* fileSystem, const ImageLocation& where) {
    auto volume = std::make_shared<const ImageVolume>(opened, fileSystem, image);
    VolumeWalk(std::move(volume), where, Choice, Skips, OnFile, OnError).Run();
  };

  if (Choice.Offset) {
    const ImageLocation where{shown, std::string("@").append(std::to_string(*Choice.Offset)), ""};
    if (*Choice.Offset >= static_cast<std::uint64_t>(info->size)) {
      OnError(where, "the offset is past the end of the image (" + std::to_string(info->size) + " bytes)");
      return;
    }
    TSK_FS_INFO* fileSystem = Tsk().FsOpenImg(info, static_cast<TSK_OFF_T>(*Choice.Offset), TSK_FS_TYPE_DETECT);
    if (fileSystem == nullptr) {
      OnError(where, "no file system that can be read at this offset: " + TakeError("none recognised"));
      return;
    }
    walkVolume(fileSystem, where);
    return;
  }

  // GPT first: a GPT disk also holds a protective MBR, and the detection
  // of both, which settles on the GPT, loses the MBR's partition list.
  opened->Table = Tsk().VsOpen(info, 0, TSK_VS_TYPE_GPT);
  if (opened->Table == nullptr) {
    Tsk().ErrorReset();
    opened->Table = Tsk().VsOpen(info, 0, TSK_VS_TYPE_DETECT);
  }
  const std::string tableFailure = opened->Table == nullptr ? TakeError("none recognised") : "";
  bool walked = false;
  if (opened->Table != nullptr) {
    unsigned number = 0;
    bool chosenFound = false;
    for (TSK_PNUM_T i = 0; i < opened->Table->part_count; ++i) {
      const TSK_VS_PART_INFO* part = Tsk().VsPartGet(opened->Table, i);
      if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0) continue;
      ++number;
      if (Choice.Partition && *Choice.Partition != number) continue;
      chosenFound = true;
      const ImageLocation where{shown, PartitionLabel(number), ""};
      // A partition that the image ends inside: a truncated image.
      const auto partitionEnd =
          static_cast<TSK_OFF_T>(part->start + part->len) * static_cast<TSK_OFF_T>(opened->Table->block_size);
      const bool cut = partitionEnd > info->size;
      TSK_FS_INFO* fileSystem = Tsk().FsOpenVol(part, TSK_FS_TYPE_DETECT);
      if (fileSystem == nullptr) {
        const std::string reason = TakeError("none recognised");
        if (cut) {
          OnError(where, "no file system that can be read: the image ends before the partition does (" +
                             std::to_string(info->size) + " of " + std::to_string(partitionEnd) +
                             " bytes; a truncated image?)");
        } else if (Choice.Partition) {
          OnError(where, "no file system that can be read: " + reason);
        } else {
          ++Skips.EmptyVolumes;
          OnNote(where, std::string("no file system that can be read (") +
                            (part->desc != nullptr ? part->desc : "partition") + "): skipped");
        }
        continue;
      }
      walked = true;
      if (cut) {
        OnNote(where,
               "the image ends before the partition does (a truncated image?): what lies past its end "
               "cannot be read");
      }
      walkVolume(fileSystem, where);
    }
    if (Choice.Partition) {
      if (!chosenFound) {
        OnError({shown, "", ""}, "there is no partition " + std::to_string(*Choice.Partition) + ": the table has " +
                                     std::to_string(number));
      }
      return;
    }
    if (walked) return;
  } else if (Choice.Partition) {
    OnError({shown, "", ""}, "the image has no partition table (without --partition its file system is read)");
    return;
  }

  // No table, or one whose partitions hold nothing readable (the boot
  // sector of a FAT file system can pass for a table): a file system that
  // fills the image.
  TSK_FS_INFO* fileSystem = Tsk().FsOpenImg(info, 0, TSK_FS_TYPE_DETECT);
  if (fileSystem == nullptr) {
    const std::string reason = TakeError("none recognised");
    OnError({shown, "", ""},
            opened->Table != nullptr
                ? "no partition holds a file system that can be read"
                : "no partition table and no file system that can be read (partition table: " + tableFailure +
                      "; file system: " + reason +
                      "): a damaged or truncated image, an encrypted volume or a format that is not supported");
    return;
  }
  walkVolume(fileSystem, {shown, "", ""});
}

struct ImageFileReader::Open_ {
  std::shared_ptr<const ImageVolume> Volume;
  TSK_FS_FILE* File = nullptr;
  ~Open_() {
    if (File != nullptr) Tsk().FsFileClose(File);
  }
};

// The Sleuth Kit serialises the reads of one open image, so each reader
// reads the volume of its files through a handle of the image and the file
// system of its own, opened again from the walk's; where that fails, the
// walk's handle serves, shared.
struct ImageFileReader::Reopened_ {
  std::shared_ptr<const ImageVolume> For;
  TSK_IMG_INFO* Image = nullptr;
  TSK_FS_INFO* FileSystem = nullptr;

  explicit Reopened_(std::shared_ptr<const ImageVolume> volume) : For(std::move(volume)) {
    const TSK_FS_INFO* walked = For->Get();
    Image = Tsk().ImgOpenUtf8Sing(For->ImagePath().c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (Image != nullptr) FileSystem = Tsk().FsOpenImg(Image, walked->offset, walked->ftype);
    Tsk().ErrorReset();
  }
  Reopened_(const Reopened_&) = delete;
  Reopened_& operator=(const Reopened_&) = delete;
  ~Reopened_() {
    if (FileSystem != nullptr) Tsk().FsClose(FileSystem);
    if (Image != nullptr) Tsk().ImgClose(Image);
  }

  TSK_FS_INFO* Get() const { return FileSystem != nullptr ? FileSystem : For->Get(); }
};

ImageFileReader::ImageFileReader() = default;
ImageFileReader::~ImageFileReader() = default;

bool ImageFileReader::Open(const ImageFile& file, std::string& error) {
  Close();
  if (!file.Volume) {
    error = "no image";
    return false;
  }
  auto opened = std::make_unique<Open_>();
  opened->Volume = file.Volume;
  if (!Own || Own->For != file.Volume) {
    Own.reset();
    Own = std::make_unique<Reopened_>(file.Volume);
  }
  opened->File = Tsk().FsFileOpenMeta(Own->Get(), nullptr, file.Address);
  if (opened->File == nullptr || opened->File->meta == nullptr) {
    error = "cannot open the file in the image: " + TakeError("no metadata");
    return false;
  }
  const TSK_OFF_T size = opened->File->meta->size;
  FullSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  ReadFailure.clear();
  File = std::move(opened);
  return true;
}

bool ImageFileReader::IsOpen() const { return File != nullptr; }

void ImageFileReader::Close() {
  File.reset();
  FullSize = 0;
}

std::uint32_t ImageFileReader::Size() const { return static_cast<std::uint32_t>(FullSize); }

bool ImageFileReader::ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount) {
  if (position >= FileReader::PositionLimit) return false;
  return ReadFrom(position, destination, byteCount);
}

bool ImageFileReader::ReadFrom(std::uint64_t position, void* destination, std::size_t byteCount) {
  if (!IsOpen() || destination == nullptr) return false;
  ReadFailure.clear();
  if (byteCount == 0) return true;
  if (position > FullSize || byteCount > FullSize - position) return false;  // the file ends first
  auto* bytes = static_cast<char*>(destination);
  for (std::size_t done = 0; done < byteCount;) {
    const ssize_t got = Tsk().FsFileRead(File->File, static_cast<TSK_OFF_T>(position + done), bytes + done,
                                         byteCount - done, TSK_FS_FILE_READ_FLAG_NONE);
    if (got <= 0) {
      ReadFailure = "cannot read the file from the image at byte " + std::to_string(position + done) + ": " +
                    TakeError("the image ends first");
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool ImageFileReader::ReadPart(std::uint64_t position, void* destination, std::size_t byteCount, std::size_t& got) {
  got = 0;
  if (!IsOpen() || destination == nullptr) return false;
  ReadFailure.clear();
  if (position >= FullSize || byteCount == 0) return true;
  const std::uint64_t wanted = std::min<std::uint64_t>(byteCount, FullSize - position);
  auto* bytes = static_cast<char*>(destination);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t part = Tsk().FsFileRead(File->File, static_cast<TSK_OFF_T>(position + done), bytes + done,
                                          static_cast<std::size_t>(wanted - done), TSK_FS_FILE_READ_FLAG_NONE);
    if (part <= 0) {
      ReadFailure = "cannot read the file from the image at byte " + std::to_string(position + done) + ": " +
                    TakeError("the image ends first");
      return false;
    }
    done += static_cast<std::size_t>(part);
  }
  got = done;
  return true;
}

}  // namespace quillon::tool
