// A system library loaded when its first user needs it rather than when
// the tool starts, found by its soname on the system's paths, and its
// functions bound by name. POSIX only: the tools that load libraries so
// are the POSIX sides of the digests and the disk images.
#ifndef QUILLON_TOOL_SUPPORT_LOADED_LIBRARY_H_
#define QUILLON_TOOL_SUPPORT_LOADED_LIBRARY_H_

#include <dlfcn.h>

#include <string>

namespace quillon::tool {

class LoadedLibrary {
 public:
  // Loads `soname`; the library stays loaded to the end of the process, as
  // the states made with its functions need. False, with the loader's
  // reason, when it cannot be.
  bool Load(const char* soname, std::string& reason) {
    Handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (Handle != nullptr) return true;
    const char* why = ::dlerror();
    reason = why != nullptr ? why : "not found";
    return false;
  }

  // Binds `call` to the function `name`; the first name not found is kept.
  template <typename Call>
  void Bind(Call& call, const char* name) {
    call = reinterpret_cast<Call>(::dlsym(Handle, name));
    if (call == nullptr && Missing.empty()) Missing = name;
  }

  // The first function Bind did not find; empty when every one was.
  const std::string& MissingFunction() const { return Missing; }

 private:
  void* Handle = nullptr;
  std::string Missing;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_LOADED_LIBRARY_H_
