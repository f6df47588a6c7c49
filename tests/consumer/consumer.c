/* A C program that uses the installed library as any user would:
 *
 *   consumer DATABASE KNOWN-FILE UNKNOWN-FILE
 *
 * looks the known file up by content (tag and package) and by name and size,
 * and the unknown file by content, and prints one line with what it found.
 * It exits with 0 only when the known file is found both ways and the
 * unknown one is not. Paths are ASCII here, widened unit by unit. */
#include <stdio.h>
#include <string.h>

#include <quillon/quillon.h>

enum { kPathCapacity = 4096 };

static int Widen(const char* text, QuillonChar* wide) {
  size_t length = strlen(text);
  size_t i;
  if (length >= kPathCapacity) return 0;
  for (i = 0; i <= length; ++i) {
    if ((unsigned char)text[i] > 0x7F) return 0;
    wide[i] = (QuillonChar)text[i];
  }
  return 1;
}

int main(int argc, char** argv) {
  static QuillonChar dataBasePath[kPathCapacity], knownPath[kPathCapacity], unknownPath[kPathCapacity];
  QuillonChar package[QUILLON_MAX_PACKAGE_NAME_COUNT];
  char narrow[QUILLON_MAX_PACKAGE_NAME_COUNT];
  QuillonDiskDataBase* dataBase;
  uint32_t tag = 0;
  int found, named, missed, i;

  if (argc != 4 || !Widen(argv[1], dataBasePath) || !Widen(argv[2], knownPath) || !Widen(argv[3], unknownPath)) {
    fprintf(stderr, "usage: consumer DATABASE KNOWN-FILE UNKNOWN-FILE (ASCII paths)\n");
    return 2;
  }
  dataBase = OpenDiskDataBase(dataBasePath);
  if (dataBase == NULL) {
    fprintf(stderr, "consumer: %s does not open\n", argv[1]);
    return 2;
  }
  found = FindDiskDataBaseRecord(dataBase, knownPath, &tag, package, QUILLON_MAX_PACKAGE_NAME_COUNT);
  named = FileExistsInDataBase(dataBase, knownPath, QUILLON_ASK_FILE_SYSTEM_SIZE);
  missed = !FindDiskDataBaseRecord(dataBase, unknownPath, NULL, NULL, 0);
  CloseDiskDataBase(dataBase);

  for (i = 0; found && package[i] != 0; ++i) narrow[i] = package[i] < 0x80 ? (char)package[i] : '?';
  narrow[found ? i : 0] = '\0';
  printf("quillon %s (C): %s, tag %u, package %s; name key %s; unknown file %s\n", QUILLON_VERSION_STRING,
         found ? "found" : "not found", (unsigned)tag, narrow, named ? "found" : "not found",
         missed ? "not found" : "found");
  return found && named && missed ? 0 : 1;
}
