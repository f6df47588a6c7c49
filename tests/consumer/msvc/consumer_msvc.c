/* A Windows program in the way of MSVC: compiled by clang in MSVC mode and
 * linked by lld-link against quillon.lib, the import library made from
 * quillon.def. There is no MSVC C runtime here, so the program uses kernel32
 * alone: its entry point is `Start`, it takes its paths from the environment
 * (QUILLON_CONSUMER_DATABASE, _KNOWN, _UNKNOWN) and writes one line like the
 * other consumers. */
#include <quillon/quillon.h>

typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(const wchar_t* name, wchar_t* value,
                                                                      unsigned long capacity);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

enum { kPathCapacity = 1024 };
#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static char line[512];
static unsigned long lineLength;

static void Append(const char* text) {
  while (*text != '\0' && lineLength < sizeof line) line[lineLength++] = *text++;
}

static void AppendNumber(uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && lineLength < sizeof line) line[lineLength++] = digits[--count];
}

static int Variable(const wchar_t* name, QuillonChar* value) {
  unsigned long length = GetEnvironmentVariableW(name, value, kPathCapacity);
  return length > 0 && length < kPathCapacity;
}

void Start(void) {
  static QuillonChar dataBasePath[kPathCapacity], knownPath[kPathCapacity], unknownPath[kPathCapacity];
  static QuillonChar package[QUILLON_MAX_PACKAGE_NAME_COUNT];
  QuillonDiskDataBase* dataBase;
  uint32_t tag = 0;
  int found = 0, named = 0, missed = 0, i;
  unsigned long written;
  char unit[2] = {0, 0};

  if (!Variable(L"QUILLON_CONSUMER_DATABASE", dataBasePath) || !Variable(L"QUILLON_CONSUMER_KNOWN", knownPath) ||
      !Variable(L"QUILLON_CONSUMER_UNKNOWN", unknownPath)) {
    Append("consumer_msvc: set QUILLON_CONSUMER_DATABASE, _KNOWN and _UNKNOWN\n");
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lineLength, &written, 0);
    ExitProcess(2);
  }
  dataBase = OpenDiskDataBase(dataBasePath);
  if (dataBase != 0) {
    found = FindDiskDataBaseRecord(dataBase, knownPath, &tag, package, QUILLON_MAX_PACKAGE_NAME_COUNT);
    named = FileExistsInDataBase(dataBase, knownPath, QUILLON_ASK_FILE_SYSTEM_SIZE);
    missed = !FindDiskDataBaseRecord(dataBase, unknownPath, 0, 0, 0);
    CloseDiskDataBase(dataBase);
  }

  Append("quillon " QUILLON_VERSION_STRING " (MSVC): ");
  Append(found ? "found, tag " : "not found, tag ");
  AppendNumber(tag);
  Append(", package ");
  for (i = 0; found && package[i] != 0; ++i) {
    unit[0] = package[i] < 0x80 ? (char)package[i] : '?';
    Append(unit);
  }
  Append(named ? "; name key found" : "; name key not found");
  Append(missed ? "; unknown file not found\n" : "; unknown file found\n");
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lineLength, &written, 0);
  ExitProcess(dataBase != 0 && found && named && missed ? 0 : 1);
}
