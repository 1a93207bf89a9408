#pragma once
// JSON-lines logging on standard error: ts, level, logger, msg, optional exc, then extra fields.
// Never pass keys, cookies, tokens, raw CDP frames or unmasked provider bodies as fields.
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl::log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

// A JSON text written as it is (lists, objects built by the caller).
struct RawJson {
  std::string text;
};

class Value {
 public:
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
      : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(RawJson j) : v_(std::move(j)) {}
  Value(const std::vector<int>& list);

  void write(std::string& out) const;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, RawJson> v_;
};

using Field = std::pair<std::string_view, Value>;
using Fields = std::initializer_list<Field>;

// Level names: debug, info, warning, error, critical (any case); anything else is info.
Level parse_level(std::string_view name);
void set_level(Level level);
Level level();
bool enabled(Level level);

// Tests capture lines here; nullptr restores standard error.
void set_sink(std::function<void(std::string_view line)> sink);

// A line another engine process (a helper) already wrote, passed on whole between ours.
void pass_on(std::string_view line);

// Appends `s` to `out` as a JSON string literal (non-ASCII kept as is).
void append_json_string(std::string& out, std::string_view s);

// One per source file, at namespace scope and named after the file
// (`constexpr log::Logger intake_log("vellora.folders");`): an area compiles its files in
// batches, so names at file scope differ between the files of an area.
class Logger {
 public:
  explicit constexpr Logger(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

  void log(Level lvl, std::string_view msg, Fields fields = {},
           const std::exception* exc = nullptr) const;
  void debug(std::string_view msg, Fields f = {}) const { log(Level::debug, msg, f); }
  void info(std::string_view msg, Fields f = {}) const { log(Level::info, msg, f); }
  void warning(std::string_view msg, Fields f = {}) const { log(Level::warning, msg, f); }
  void error(std::string_view msg, Fields f = {}) const { log(Level::error, msg, f); }
  // Error level with the exception's type and message in `exc`.
  void exception(std::string_view msg, const std::exception& e, Fields f = {}) const {
    log(Level::error, msg, f, &e);
  }

 private:
  std::string_view name_;  // a literal
};

}  // namespace vl::log
