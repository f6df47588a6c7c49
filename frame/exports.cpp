// The eight exports: guards at the C boundary, then the work of the core.
// No exception leaves an export; a failed allocation is an ordinary failure.
#include <new>

#include "database/disk_data_base.h"
#include "database/format.h"
#include "fingerprint/content_hash.h"
#include "quillon/quillon.h"

namespace {

// The header declares every export of the list the .def file and the version
// script are made from.
#define QUILLON_EXPORT_ENTRY(ordinal, name) static_assert(ordinal > 0 && sizeof(&::name) != 0);
#include "quillon_export_list.h"
#undef QUILLON_EXPORT_ENTRY

// The buffer size the header promises holds every name whole: the longest
// well-formed stored name in the 8-bit form, one character a byte, and its
// terminator. A wide name of that many bytes has fewer units.
static_assert(QUILLON_MAX_PACKAGE_NAME_COUNT == quillon::MaxStoredNameBytes + 1);

using quillon::DiskDataBase;

DiskDataBase* AsDataBase(QuillonDiskDataBase* dataBase) { return reinterpret_cast<DiskDataBase*>(dataBase); }

QuillonBool AsBool(bool value) { return value ? 1 : 0; }

}  // namespace

extern "C" {

void CloseDiskDataBase(QuillonDiskDataBase* dataBase) {
  if (dataBase == nullptr) return;
  delete AsDataBase(dataBase);
}

QuillonBool FileExistsInDataBase(QuillonDiskDataBase* dataBase, const QuillonChar* path, uint32_t fileSize) {
  if (dataBase == nullptr) return 0;
  return AsBool(AsDataBase(dataBase)->FindNameKeyOfFile(path, fileSize));
}

QuillonBool FileToHash(const QuillonChar* path, uint64_t* hash) {
  if (path == nullptr || hash == nullptr) return 0;
  quillon::FileReader reader;
  std::uint32_t size;
  if (!reader.Open(path, size)) return 0;
  quillon::ContentHash value;
  if (!quillon::HashFileContentOfSize(reader, size, value)) return 0;
  *hash = value;
  return 1;
}

QuillonBool FindDiskDataBaseRecord(QuillonDiskDataBase* dataBase, const QuillonChar* path, uint32_t* tag,
                                   QuillonChar* packageName, uint32_t packageNameCount) {
  if (dataBase == nullptr) return 0;
  return AsBool(AsDataBase(dataBase)->FindRecordOfFile(path, tag, packageName, packageNameCount));
}

uint32_t GetFilesCount(QuillonDiskDataBase* dataBase) {
  if (dataBase == nullptr) return 0;
  return AsDataBase(dataBase)->GetFilesCount();
}

QuillonBool GetPackageName(QuillonDiskDataBase* dataBase, uint32_t packageIndex, QuillonChar* packageName,
                           uint32_t packageNameCount) {
  if (dataBase == nullptr) return 0;
  return AsBool(AsDataBase(dataBase)->ReadPackageName(packageIndex, packageName, packageNameCount));
}

uint32_t GetPackagesCount(QuillonDiskDataBase* dataBase) {
  if (dataBase == nullptr) return 0;
  return AsDataBase(dataBase)->GetPackagesCount();
}

QuillonDiskDataBase* OpenDiskDataBase(const QuillonChar* path) {
  auto* dataBase = new (std::nothrow) DiskDataBase;
  if (dataBase == nullptr) return nullptr;
  if (!dataBase->Open(path)) {
    dataBase->Close();
    delete dataBase;
    return nullptr;
  }
  return reinterpret_cast<QuillonDiskDataBase*>(dataBase);
}

}  // extern "C"
