#pragma once
// Operating-system facts and small calls; the only place with POSIX/Windows specifics.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::platform {

// Paths are built from UTF-8 explicitly: the Windows narrow code page is not UTF-8, so a path
// made from a plain std::string there would garble every Korean name. Windows paths are UTF-16:
// path_from_utf8 converts to it, and a byte that is not well-formed UTF-8 becomes U+FFFD (such a
// name can name no Windows file). POSIX paths are bytes and keep every byte as given. path_to_utf8
// is the inverse on both: well-formed names round-trip exactly, and a Windows name holding an
// unpaired surrogate comes back with U+FFFD in its place instead of throwing, so a name read from
// disk can always be logged and shown.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);
// The conversions Windows paths go through, usable (and tested) on every platform. Ill-formed
// input (stray or truncated bytes, overlong forms, encoded surrogates, values above U+10FFFF,
// unpaired surrogates) becomes U+FFFD; they never throw.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// The names, without extension and in UTF-8, of the regular files in `folder` whose extension is
// `extension` (".md"), sorted; none when the folder cannot be read.
std::vector<std::string> file_stems(const std::filesystem::path& folder,
                                    std::string_view extension);

// Copies the contents of the regular file `from` to a new file `to`, which must not exist yet (an
// existing file is never overwritten), and gives the copy the original's modification time. The
// kernel copies where it can (no bytes pass through this process). On failure `to` is removed
// again and `ec` tells why.
void copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& ec);

int local_utc_offset_minutes(std::time_t t);
long process_id();
// Folder holding the running executable.
std::filesystem::path executable_dir();
// The running executable itself; empty when the OS cannot say.
std::filesystem::path executable_path();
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
