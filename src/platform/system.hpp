#pragma once
// Operating-system facts and small calls; the only place with POSIX/Windows specifics.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

// Paths are built from UTF-8 explicitly (the Windows narrow code page is not UTF-8).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

int local_utc_offset_minutes(std::time_t t);
long process_id();
// Folder holding the running executable.
std::filesystem::path executable_dir();
// Every environment variable (names as the OS reports them).
std::map<std::string, std::string> environment();
std::optional<std::string> getenv_str(const std::string& name);
void setenv_str(const std::string& name, const std::string& value);
// Names the calling thread for debuggers ("vl-…", cut to the OS limit).
void set_thread_name(const std::string& name);
// Marks a descriptor close-on-exec so no child inherits it.
void set_cloexec(std::intptr_t fd);
// Sets standard streams to binary UTF-8 output where the OS distinguishes.
void setup_console_utf8();
// Standard library default for the per-user local application-data folder:
// LOCALAPPDATA when set and non-empty, else the home folder.
std::filesystem::path local_app_data();
// Re-listens an already listening socket with a larger backlog.
bool relisten(std::intptr_t fd, int backlog);
// Whether a process with this id is still running (Windows: limited-query handle and exit code).
enum class ParentState { alive, gone, exited };
ParentState probe_parent(long pid);
// Ends the process now: no destructors, no atexit handlers.
[[noreturn]] void fast_exit(int code);

}  // namespace vl::platform
