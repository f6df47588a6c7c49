// The plain-loop baseline of `quillon scan`: the library calls that a scan
// makes for each file (the content lookup, which hashes the file and
// searches the records, then for a file it does not find the name lookup),
// in a plain loop over a list of the same files on N threads, with nothing
// around them: no walk, no ordering of results, no output but the count.
//
//   quillon_scan_loop DB LIST THREADS
//
// LIST holds one "SIZE<TAB>PATH" line a file (find -printf '%s\t%p\n');
// the paths are taken as ASCII. Prints the number of known files.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "quillon/quillon.h"

namespace {

using LibraryString = std::basic_string<QuillonChar>;

struct ListedFile {
  LibraryString Path;
  std::uint32_t Size = 0;
};

LibraryString Widened(const std::string& text) {
  LibraryString wide;
  for (const char c : text) wide.push_back(static_cast<QuillonChar>(static_cast<unsigned char>(c)));
  return wide;
}

std::vector<ListedFile> ReadList(const char* name) {
  std::vector<ListedFile> files;
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    files.push_back({Widened(line.substr(tab + 1)), static_cast<std::uint32_t>(std::stoull(line.substr(0, tab)))});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quillon_scan_loop DB LIST THREADS\n";
    return 2;
  }
  QuillonDiskDataBase* dataBase = OpenDiskDataBase(Widened(argv[1]).c_str());
  if (dataBase == nullptr) {
    std::cerr << "cannot open " << argv[1] << '\n';
    return 2;
  }
  const std::vector<ListedFile> files = ReadList(argv[2]);
  const unsigned threads = static_cast<unsigned>(std::stoul(argv[3]));

  std::atomic<std::size_t> next{0}, known{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= files.size()) return;
      std::uint32_t tag = 0;
      QuillonChar package[257];
      if (FindDiskDataBaseRecord(dataBase, files[i].Path.c_str(), &tag, package, 257) == 1 ||
          FileExistsInDataBase(dataBase, files[i].Path.c_str(), files[i].Size) == 1) {
        known.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  {
    std::vector<std::jthread> pool;  // the calling thread is one of the threads
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
  }
  CloseDiskDataBase(dataBase);
  std::printf("%zu\n", known.load());
  return 0;
}
