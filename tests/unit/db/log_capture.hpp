/*
 * Gathers log output for tests by installing a sink that parses each line as JSON under a mutex,
 * and lets a test pick out the lines whose msg field matches.
 */
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace vl::test {

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(nlohmann::json::parse(line));
    });
  }
  // Unhooks the sink, whose lambda holds this, before the members it writes to are destroyed.
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<nlohmann::json> with_msg(std::string_view msg) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& line : lines_) {
      if (line.value("msg", "") == msg) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace vl::test
