// quillon.dll as a host sees it: loaded at run time with LoadLibraryW, its
// export table, its version resource, and a few calls through the exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/quillon.h"
#include "tests/support/example_data_base.h"
#include "tests/support/generated_bytes.h"

namespace {

// The copy of quillon.dll next to this test executable.
std::wstring DllPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).replace_filename(L"quillon.dll").wstring();
}

// The module, loaded for one test and unloaded after it.
class LoadedDll {
 public:
  LoadedDll() : Module(LoadLibraryW(DllPath().c_str())) {}
  ~LoadedDll() {
    if (Module != nullptr) FreeLibrary(Module);
  }
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  HMODULE Handle() const { return Module; }

  // The export `name` as a pointer to the function that quillon.h declares.
  template <typename Function>
  Function* Get(const char* name) const {
    // Through void(*)(): the one function pointer type that converts to any
    // other without a cast-function-type warning.
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(Module, name)));
  }

 private:
  HMODULE Module;
};

#define QUILLON_EXPORT_OF(dll, name) (dll).Get<decltype(name)>(#name)

struct Export {
  WORD Ordinal;
  const char* Name;
};

// Ordinal base 1, in the byte order of the names: the list the .def file is
// made from.
constexpr auto Exports = std::to_array<Export>({
#define QUILLON_EXPORT_ENTRY(ordinal, name) {ordinal, #name},
#include "quillon_export_list.h"
#undef QUILLON_EXPORT_ENTRY
});
static_assert(Exports.size() == 8, "the eight exports");

// A directory for one test, removed with everything in it after.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("quillon-dll-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        Location = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary directory");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Location, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `bytes` to the file `name` in the directory and returns its path.
  std::wstring Write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path path = Location / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.wstring();
  }

 private:
  std::filesystem::path Location;
};

// An owned Win32 file handle.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : Handle(handle) {}
  ~FileHandle() {
    if (IsValid()) CloseHandle(Handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool IsValid() const { return Handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE Handle;
};

// Opens an existing file for writing, sharing everything: fails only when
// another handle on the file refuses writers.
FileHandle OpenForWriting(const std::wstring& path) {
  return FileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
}

FileHandle OpenForReading(const std::wstring& path) {
  return FileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// The example database as the bytes that TempDir::Write takes.
std::string_view DataBaseBytes() {
  return {reinterpret_cast<const char*>(quillon::test::ExampleDataBaseBytes.data()),
          quillon::test::ExampleDataBaseBytes.size()};
}

TEST(Dll, LoadsAndUnloadsWithoutAnyCall) {
  for (int round = 0; round < 2; ++round) {
    HMODULE module = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(module, nullptr) << "GetLastError " << GetLastError();
    EXPECT_EQ(GetModuleHandleW(L"quillon.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"quillon.dll"), nullptr);
  }
}

TEST(Dll, ExportsByNameAndOrdinal) {
  LoadedDll dll;
  ASSERT_NE(dll.Handle(), nullptr);
  for (const Export& entry : Exports) {
    SCOPED_TRACE(entry.Name);
    const FARPROC byName = GetProcAddress(dll.Handle(), entry.Name);
    EXPECT_NE(byName, nullptr);
    EXPECT_EQ(GetProcAddress(dll.Handle(), MAKEINTRESOURCEA(entry.Ordinal)), byName);
  }
  EXPECT_EQ(GetProcAddress(dll.Handle(), MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_EQ(GetProcAddress(dll.Handle(), "DllMain"), nullptr);
}

// The export directory of the loaded image holds the eight names and nothing
// else: the ordinals alone cannot show this, as they happen to be alphabetical.
TEST(Dll, ExportDirectoryHoldsExactlyTheEightExports) {
  LoadedDll dll;
  ASSERT_NE(dll.Handle(), nullptr);
  const auto* base = reinterpret_cast<const std::uint8_t*>(dll.Handle());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);

  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "quillon.dll");
  EXPECT_EQ(exports->Base, 1u);
  ASSERT_EQ(exports->NumberOfFunctions, Exports.size());
  ASSERT_EQ(exports->NumberOfNames, Exports.size());

  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (std::size_t k = 0; k < Exports.size(); ++k) {
    const Export& expected = Exports[k];
    SCOPED_TRACE(expected.Name);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[k]), expected.Name);
    ASSERT_EQ(nameOrdinals[k] + exports->Base, expected.Ordinal);
    // Code, not a forwarder: the address lies outside the export directory.
    const DWORD address = functions[nameOrdinals[k]];
    EXPECT_FALSE(address >= entry.VirtualAddress && address < entry.VirtualAddress + entry.Size);
    EXPECT_EQ(reinterpret_cast<FARPROC>(reinterpret_cast<std::uintptr_t>(base + address)),
              GetProcAddress(dll.Handle(), expected.Name));
  }
}

// One value of the version resource's string table.
std::wstring VersionString(const std::vector<std::uint8_t>& info, WORD language, WORD codePage, const wchar_t* name) {
  wchar_t key[64];
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key, &value, &length) || value == nullptr) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Dll, VersionResource) {
  const std::wstring path = DllPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "GetLastError " << GetLastError();
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The version of quillon.h: major and minor in the high word, patch and
  // tweak in the low one.
  constexpr DWORD VersionMS = (DWORD{QUILLON_VERSION_MAJOR} << 16) | QUILLON_VERSION_MINOR;
  constexpr DWORD VersionLS = (DWORD{QUILLON_VERSION_PATCH} << 16) | QUILLON_VERSION_TWEAK;
  EXPECT_EQ(fixed->dwFileVersionMS, VersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, VersionLS);
  EXPECT_EQ(fixed->dwProductVersionMS, VersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, VersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  struct Translation {
    WORD Language;
    WORD CodePage;
  };
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, sizeof(Translation));
  const Translation translation = *static_cast<const Translation*>(value);

  struct Field {
    const wchar_t* Name;
    const wchar_t* Value;
  };
  const std::wstring version = std::filesystem::path(QUILLON_VERSION_STRING).wstring();
  for (const Field& field : {Field{L"FileVersion", version.c_str()}, Field{L"ProductVersion", version.c_str()},
                             Field{L"InternalName", L"quillon"}, Field{L"OriginalFilename", L"quillon.dll"}}) {
    EXPECT_EQ(VersionString(info, translation.Language, translation.CodePage, field.Name), field.Value)
        << std::filesystem::path(field.Name).string();
  }
}

TEST(Dll, FileToHashThroughTheLoadedModule) {
  LoadedDll dll;
  ASSERT_NE(dll.Handle(), nullptr);
  const auto fileToHash = QUILLON_EXPORT_OF(dll, FileToHash);
  ASSERT_NE(fileToHash, nullptr);

  TempDir dir;
  struct Case {
    const char* Name;
    std::string_view Bytes;
    std::uint64_t Hash;
  };
  // 16,384 bytes, byte k holding k mod 251: long enough for the module's
  // fastest CRC-64 where the processor has it.
  const quillon::test::Bytes patternBytes = quillon::test::PatternBytes(16384);
  const std::string pattern(patternBytes.begin(), patternBytes.end());
  for (const Case& c : {Case{"empty", "", 0}, Case{"abc", "abc", 0x6C065769A1B6A38Full},
                        Case{"pattern", pattern, 0x034F7DCFF82F0A39ull}}) {
    SCOPED_TRACE(c.Name);
    const std::wstring path = dir.Write(c.Name, c.Bytes);
    std::uint64_t hash = 0x5555555555555555ull;
    EXPECT_EQ(fileToHash(path.c_str(), &hash), 1);
    EXPECT_EQ(hash, c.Hash);
  }
}

// The library opens files with read sharing only, and a failed open keeps no
// handle: afterwards a writer gets the file again.
TEST(Dll, FailedOpenLeavesTheFileWritable) {
  LoadedDll dll;
  ASSERT_NE(dll.Handle(), nullptr);
  const auto openDataBase = QUILLON_EXPORT_OF(dll, OpenDiskDataBase);
  ASSERT_NE(openDataBase, nullptr);

  TempDir dir;
  const std::wstring path = dir.Write("short", DataBaseBytes().substr(0, 31));
  EXPECT_EQ(openDataBase(path.c_str()), nullptr);
  EXPECT_TRUE(OpenForWriting(path).IsValid()) << "GetLastError " << GetLastError();
}

TEST(Dll, OpenDataBaseAdmitsReadersButNoWriter) {
  LoadedDll dll;
  ASSERT_NE(dll.Handle(), nullptr);
  const auto openDataBase = QUILLON_EXPORT_OF(dll, OpenDiskDataBase);
  const auto closeDataBase = QUILLON_EXPORT_OF(dll, CloseDiskDataBase);
  const auto filesCount = QUILLON_EXPORT_OF(dll, GetFilesCount);
  const auto packagesCount = QUILLON_EXPORT_OF(dll, GetPackagesCount);
  ASSERT_TRUE(openDataBase && closeDataBase && filesCount && packagesCount);

  TempDir dir;
  const std::wstring path = dir.Write("db", DataBaseBytes());
  QuillonDiskDataBase* dataBase = openDataBase(path.c_str());
  ASSERT_NE(dataBase, nullptr);
  EXPECT_EQ(filesCount(dataBase), 1u);
  EXPECT_EQ(packagesCount(dataBase), 4u);

  {
    const FileHandle writer = OpenForWriting(path);
    const DWORD error = GetLastError();
    EXPECT_FALSE(writer.IsValid());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_TRUE(OpenForReading(path).IsValid());
  QuillonDiskDataBase* second = openDataBase(path.c_str());
  EXPECT_NE(second, nullptr);
  closeDataBase(second);

  closeDataBase(dataBase);
  EXPECT_TRUE(OpenForWriting(path).IsValid()) << "GetLastError " << GetLastError();
}

}  // namespace
