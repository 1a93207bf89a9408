#include "publish/artifacts.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "browser/page.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "platform/system.hpp"
#include "platform/whole_file.hpp"
#include "text/utf8.hpp"

namespace vl::publish::artifacts {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger artifacts_log("vellora.publish.artifacts");

// Long names would push the trace's path past what Windows tools still open.
constexpr std::size_t kMaxComponentBytes = 80;

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const text::Decoded d = text::decode(s, i);
  return d.valid ? d.len : 0;
}

bool reserved_character(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '<' || c == '>' || c == ':' ||
         c == '"' || c == '|' || c == '?' || c == '*';
}

// Device names Windows refuses as file names, with or without an extension.
bool reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& ch : stem) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

std::string stamp() {
  using namespace std::chrono;
  const SysTime now = vl::clock()->now();
  const auto local = now.time_since_epoch() + local_offset(now);
  const hh_mm_ss hms(floor<seconds>(local - floor<days>(local)));
  return fmt::format("{:02}{:02}{:02}", hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

// Frame names and addresses come from the page: they must not close the header comment early
// or break it over lines.
std::string header_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '>') {
      out += "&gt;";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string unreadable(const std::exception* e) {
  return "<!-- 읽지 못함: " + (e ? error_type(*e) : std::string("unknown")) + " -->";
}

template <class Read>
std::string read_or_marker(Read&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return unreadable(&e);
  } catch (...) {
    return unreadable(nullptr);
  }
}

std::string frames_html(const browser::Page& page, std::chrono::milliseconds timeout) {
  const auto frames = page.frames();
  if (frames.empty()) return read_or_marker([&] { return page.content(timeout); }) + "\n";
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += fmt::format("<!-- ===== frame[{}] name={} url={} ===== -->\n", i,
                       header_value(frames[i].name()), header_value(frames[i].url()));
    out += read_or_marker([&] { return frames[i].content(timeout); });
  }
  out += '\n';
  return out;
}

// `current`, when given, is the folder just written: it stays whatever its time says (a clock
// set back would otherwise sort it last and remove the trace that was just answered).
int prune_folders(int keep, const fs::path* current) noexcept {
  try {
    const fs::path base = root();
    std::error_code ec;
    if (fs::status(base, ec).type() == fs::file_type::not_found) return 0;
    struct Entry {
      fs::path path;
      fs::file_time_type time;
    };
    std::vector<Entry> folders;
    for (const auto& entry : fs::directory_iterator(base)) {
      std::error_code entry_ec;
      if (!entry.is_directory(entry_ec)) continue;
      const auto time = entry.last_write_time(entry_ec);
      if (entry_ec) continue;  // gone meanwhile
      folders.push_back({entry.path(), time});
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Entry& a, const Entry& b) { return a.time > b.time; });
    if (current) {
      auto it = std::find_if(folders.begin(), folders.end(), [&](const Entry& e) {
        return e.path.filename() == current->filename();
      });
      if (it != folders.end()) std::rotate(folders.begin(), it, it + 1);
    }
    int removed = 0;
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < folders.size(); ++i) {
      std::error_code remove_ec;
      fs::remove_all(folders[i].path, remove_ec);
      if (!remove_ec) ++removed;
    }
    return removed;
  } catch (const std::exception& e) {
    try {
      artifacts_log.log(log::Level::warning, "스냅샷 정리 실패", {{"reason", error_type(e)}}, &e);
    } catch (...) {
    }
  } catch (...) {
    try {
      artifacts_log.warning("스냅샷 정리 실패", {{"reason", "unknown"}});
    } catch (...) {
    }
  }
  return 0;
}

void log_failure(std::string_view job_id, std::string_view step, const std::exception* e) noexcept {
  try {
    artifacts_log.log(
        log::Level::warning, "스냅샷을 남기지 못했다",
        {{"job_id", job_id}, {"step", step}, {"reason", e ? error_type(*e) : "unknown"}}, e);
  } catch (...) {
  }
}

}  // namespace

fs::path root() {
  return process_settings().data_dir / "publish-artifacts";
}

std::string path_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    const std::size_t width = n == 0 ? 1 : n;
    if (out.size() + width > kMaxComponentBytes) break;
    if (n == 0 || (n == 1 && reserved_character(static_cast<unsigned char>(text[i])))) {
      out += '_';
    } else {
      out.append(text.substr(i, n));
    }
    i += width;
  }
  // Windows drops trailing dots and blanks, which would turn "x." into "x" and ".." into the
  // parent folder; they become visible instead.
  for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  if (out.empty()) out = "_";
  if (reserved_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

std::string error_type(const std::exception& e) {
  const std::string name = exception_type_name(e);
  const auto cut = name.rfind("::", name.find('<'));
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

std::optional<fs::path> capture(browser::Page& page, std::string_view job_id, std::string_view step,
                                const Limits& limits) noexcept {
  try {
    const fs::path folder = root() / platform::path_from_utf8(path_component(job_id));
    const std::string name = path_component(step) + "-" + stamp();
    const fs::path png_path = folder / platform::path_from_utf8(name + ".png");
    const fs::path html_path = folder / platform::path_from_utf8(name + ".html");
    const bool created = fs::create_directories(folder);
    try {
      const std::string png = page.screenshot(limits.screenshot);
      const std::string html = frames_html(page, limits.frame);
      // Renamed into place, so a trace file is either whole or absent.
      platform::write_whole_file(png_path, png);
      platform::write_whole_file(html_path, html);
    } catch (...) {
      // An empty folder of our own would only push real traces out at the next prune.
      std::error_code ignored;
      if (created && fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
      throw;
    }
    artifacts_log.info(
        "실패 스냅샷 저장",
        {{"job_id", job_id}, {"step", step}, {"path", platform::path_to_utf8(png_path)}});
    prune_folders(kKeepJobs, &folder);
    return png_path;
  } catch (const std::exception& e) {
    log_failure(job_id, step, &e);
  } catch (...) {
    log_failure(job_id, step, nullptr);
  }
  return std::nullopt;
}

int prune(int keep) noexcept {
  return prune_folders(keep, nullptr);
}

}  // namespace vl::publish::artifacts
