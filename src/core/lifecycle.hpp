#pragma once
// Watchdogs and the one way the engine ends itself when the shell goes away.
#include <cstdint>
#include <functional>
#include <string>

namespace vl::lifecycle {

// Starts vl-stdin-watch (always) and vl-parent-watch (when parent_pid > 0).
void install_watchdogs(std::int64_t parent_pid);

// Arms the 4-second guard, closes the browser if the publish service ever started, logs
// "사이드카 종료" with the reason and ends the process with exit code 0. Never returns;
// concurrent callers wait for the first.
[[noreturn]] void end_engine(const std::string& reason);

// Registered by the publish service when it starts, so ending never brings it up just to close it.
void set_browser_closer(std::function<void()> closer);

// Runs last when the engine ends in order (after the browser): what a crash must leave behind and
// an orderly end must not.
void set_orderly_end(std::function<void()> step);

// The stdin rule: a line that is "shutdown" once surrounding white space is trimmed.
bool is_shutdown_line(const std::string& line);

}  // namespace vl::lifecycle
