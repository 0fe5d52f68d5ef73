#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "device/frontends/desktop/desktop_module.h"

namespace device::frontends {

DesktopModule* loadDesktopModule(std::string* why) {
  static std::once_flag once;
  static DesktopModule* module = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      failure = "cannot find the program's folder: " + error.message();
      return;
    }
    const auto path = exe.parent_path() / kDesktopModuleFile;
    // RTLD_NOW: a module that does not fit this executable is refused here,
    // not at the first call of a missing function.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      failure = reason ? reason : ("cannot load " + path.string());
      return;
    }
    using Entry = DesktopModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopModuleEntry));
    if (!entry || !(module = entry())) {
      failure = path.string() + " has no entry point " + kDesktopModuleEntry;
      ::dlclose(handle);
    }
    // The module stays loaded to the end of the process: GTK and WebKit
    // cannot be unloaded.
  });
  if (!module && why) *why = failure;
  return module;
}

}  // namespace device::frontends
