// The tool's walk alone, for its row beside `find -type f` on the same tree:
// FileWalker over one path, each file's path copied as a walk's entry
// copies it, and the count printed.
//
//   quillon_walk_tree [-L] PATH
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/support/file_walker.h"

int main(int argc, char** argv) {
  const bool follow = argc == 3 && std::strcmp(argv[1], "-L") == 0;
  if (argc != (follow ? 3 : 2)) {
    std::fprintf(stderr, "usage: quillon_walk_tree [-L] PATH\n");
    return 2;
  }
  unsigned long files = 0, errors = 0, bytes = 0;
  quillon::tool::WalkOptions options;
  options.FollowSymlinks = follow;
  quillon::tool::FileWalker walker(
      options,
      [&](const quillon::tool::FileWalker::PathString& file) {
        const quillon::tool::FileWalker::PathString entry = file;
        bytes += entry.size();
        ++files;
      },
      [&](const quillon::tool::FileWalker::PathString&, const std::string&) { ++errors; });
  walker.Walk(argv[argc - 1]);
  std::printf("%lu files, %lu not walked, %lu bytes of paths\n", files, errors, bytes);
  return 0;
}
