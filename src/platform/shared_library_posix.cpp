/*
 * Loads a library at run time and looks up its symbols, turning failure into an exception.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "platform/shared_library.hpp"

namespace vl::platform {

SharedLibrary SharedLibrary::open(std::initializer_list<const char*> names) {
  std::string tried;
  for (const char* name : names) {
    // RTLD_NOW resolves function references here, so a library with an unresolved one fails at
    // once and the next name is tried.
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle, name);
    if (!tried.empty()) tried += ", ";
    tried += name;
  }
  throw std::runtime_error("cannot load " + tried);
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_) {
    dlerror();
    if (void* address = dlsym(handle_, name)) return address;
  }
  throw std::runtime_error(name_ + " has no " + name);
}

}  // namespace vl::platform
