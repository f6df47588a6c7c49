/*
 * Builds each shared benchmark input on first use in a function-local static, so later calls get
 * the same object. The handle and the object open the same file separately, nothing here closes
 * them, and the hash list takes its record count from the object.
 */
#include "bench/lookup_inputs.h"

#include <filesystem>

#include "bench/bench_data_set.h"

namespace quillon::bench {

QuillonDiskDataBase* SharedHandle() {
  static QuillonDiskDataBase* const handle = [] {
    std::filesystem::path data;
    if (!DataDirectory(data)) return static_cast<QuillonDiskDataBase*>(nullptr);
    return OpenDiskDataBase(Wide(data / DataBaseFile).c_str());
  }();
  return handle;
}

const DiskDataBase* SharedDataBase() {
  static const DiskDataBase* const dataBase = [] {
    std::filesystem::path data;
    if (!DataDirectory(data)) return static_cast<const DiskDataBase*>(nullptr);
    auto* object = new DiskDataBase;
    if (!object->Open(Wide(data / DataBaseFile).c_str())) {
      // A failed Open leaves the closing to its caller; the destructor does it here.
      delete object;
      return static_cast<const DiskDataBase*>(nullptr);
    }
    return static_cast<const DiskDataBase*>(object);
  }();
  return dataBase;
}

const std::vector<std::uint64_t>& LookupHashes() {
  static const std::vector<std::uint64_t> hashes = [] {
    // A data set made with another record count (quillon_bench_data DIR
    // RECORDS) is looked up by its own count.
    const DiskDataBase* dataBase = SharedDataBase();
    // Without a database the list is still filled, by RecordCount.
    const std::uint32_t records = dataBase != nullptr ? dataBase->GetFilesCount() : RecordCount;
    std::vector<std::uint64_t> list;
    for (std::uint32_t n = 0; n < LookupCount; ++n) list.push_back(LookupHash(n, records));
    return list;
  }();
  return hashes;
}

}  // namespace quillon::bench
