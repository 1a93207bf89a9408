#pragma once
// Libraries loaded on first use instead of at start: each one linked into the executable costs
// every engine start its load time, even when the owner never calls a model.
#include <initializer_list>
#include <string>
#include <utility>

namespace vl::platform {

class SharedLibrary {
 public:
  // The first of `names` that loads; throws std::runtime_error naming them all when none does.
  static SharedLibrary open(std::initializer_list<const char*> names);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Libraries stay loaded for the life of the process: their own threads and handlers may still
  // run code from them at exit.
  ~SharedLibrary() = default;

  // The address of `name` in this library or its dependencies; throws when missing.
  void* symbol(const char* name) const;

  template <typename Fn>
  void bind(Fn*& out, const char* symbol_name) const {
    out = reinterpret_cast<Fn*>(symbol(symbol_name));
  }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace vl::platform
