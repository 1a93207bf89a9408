/*
 * Formats log records as single JSON lines and hands them to a sink or to standard error.
 * Logger::log drops records below the current level, then writes the standard members and the
 * extra fields, each Value appending its own JSON. Lines from another process come in through
 * pass_on and leave by the same output. The level is atomic, so the filter needs no lock; one
 * mutex covers the sink and the writing, which keeps lines from mixing.
 */
#include "core/log.hpp"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"

namespace vl::log {

namespace {
std::atomic<int> current_level{static_cast<int>(Level::info)};
std::mutex sink_mutex;
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::critical:
      return "critical";
  }
  return "info";
}
}  // namespace

// Rendered at once into raw JSON: {3, 5} is kept as the text "[3, 5]" and an empty list as "[]".
Value::Value(const std::vector<int>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(list[i]);
  }
  s += "]";
  v_ = RawJson{std::move(s)};
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative and do not fall under the
  // control-character test.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void Value::write(std::string& out) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity, so these become null.
          out += std::isfinite(v) ? fmt::format("{}", v) : "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else {
          // Just RawJson is left here. Its text goes out unescaped, so the caller must supply
          // valid JSON.
          out += v.text;
        }
      },
      v_);
}

Level parse_level(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n == "debug") return Level::debug;
  if (n == "info") return Level::info;
  if (n == "warning") return Level::warning;
  if (n == "error") return Level::error;
  if (n == "critical") return Level::critical;
  return Level::info;
}

void set_level(Level l) {
  current_level.store(static_cast<int>(l));
}
Level level() {
  return static_cast<Level>(current_level.load());
}
bool enabled(Level l) {
  // Compares the numeric values: at warning (30), info (20) is dropped and error (40) passes.
  return static_cast<int>(l) >= current_level.load();
}

void set_sink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mutex);
  sink() = std::move(s);
}

// Takes a line without its newline and applies no level filter.
void pass_on(std::string_view line) {
  std::lock_guard lock(sink_mutex);
  if (sink()) {
    // The sink runs while sink_mutex is held, so it must not log, pass lines on or replace itself:
    // the mutex is not recursive.
    sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Logger::log(Level lvl, std::string_view msg, Fields fields, const std::exception* exc) const {
  if (!enabled(lvl)) return;
  const SysTime now = vl::clock()->now();
  // Extra fields overwrite standard members of the same name, so collect them first.
  auto overridden = [&](std::string_view key) {
    for (const auto& f : fields) {
      if (f.first == key) return true;
    }
    return false;
  };
  std::string line = "{";
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) line += ", ";
    first = false;
    append_json_string(line, key);
    line += ": ";
  };
  if (!overridden("ts")) {
    member("ts");
    append_json_string(line, to_iso_with_offset(now, local_offset(now)));
  }
  if (!overridden("level")) {
    member("level");
    append_json_string(line, level_name(lvl));
  }
  if (!overridden("logger")) {
    member("logger");
    append_json_string(line, name_);
  }
  if (!overridden("msg")) {
    member("msg");
    append_json_string(line, msg);
  }
  if (exc && !overridden("exc")) {
    member("exc");
    append_json_string(line, exception_type_name(*exc) + ": " + exc->what());
  }
  for (const auto& f : fields) {
    member(f.first);
    f.second.write(line);
  }
  line += "}\n";

  std::lock_guard lock(sink_mutex);
  if (sink()) {
    // The sink receives the line without the trailing newline, as it does from pass_on.
    sink()(std::string_view(line).substr(0, line.size() - 1));
    return;
  }
  // Text and newline go out in one call, and the flush makes the line visible even if the process
  // ends abruptly right after.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vl::log
