/*
 * Puts local video files into the open editor through its own upload layer and returns the
 * component the editor made for each. upload_one notes the video ids already in the document,
 * opens the layer, hands over the file, waits until no busy word is shown, fills in the title and
 * presses the done button. It then polls the document for a video whose id was not there before.
 * upload_videos runs this file by file, and a failure at any step leaves as an exception.
 */
#include "publish/naver/video_upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "browser/errors.hpp"
#include "browser/frame.hpp"
#include "browser/locator.hpp"
#include "browser/page.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "publish/naver/editor_model.hpp"
#include "publish/naver/injection.hpp"
#include "publish/selector_pack.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::publish::naver::video_upload {
namespace {

constexpr log::Logger video_log("vellora.publish.video");

std::set<std::string> vids_in(const Json& document) {
  std::set<std::string> out;
  if (const Json* components = editor_model::components_of(document)) {
    for (const auto& c : *components) {
      if (!c.is_object() || c.value("@ctype", "") != "video") continue;
      const auto vid = c.find("vid");
      // An id that is not a string is kept as its JSON text, so the number 12 becomes "12".
      // new_video has to build the same form, or an old video would look new.
      if (vid != c.end()) out.insert(vid->is_string() ? vid->get<std::string>() : vid->dump());
    }
  }
  return out;
}

std::optional<Json> new_video(const Json& document, const std::set<std::string>& known) {
  if (const Json* components = editor_model::components_of(document)) {
    for (const auto& c : *components) {
      if (!c.is_object() || c.value("@ctype", "") != "video") continue;
      const auto vid = c.find("vid");
      // A video without an id yet is passed over, which leaves the caller's polling to pick it up
      // once the id is filled in.
      if (vid == c.end()) continue;
      if (!known.contains(vid->is_string() ? vid->get<std::string>() : vid->dump())) return c;
    }
  }
  return std::nullopt;
}

std::vector<std::string> words_of(const PackJson& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& w : v) {
    // Empty words are dropped because an empty string is found in any text, and such a busy word
    // would keep the upload waiting until its deadline.
    if (w.is_string() && !w.get<std::string>().empty()) out.push_back(w.get<std::string>());
  }
  return out;
}

}  // namespace

// The allowance grows with the size up to a ceiling: a file of 10485760 bytes gets the base plus
// ten times the per-megabyte share, unless that exceeds the maximum.
double wait_seconds(std::uintmax_t size_bytes) {
  return std::min(
      kBaseWaitSeconds + kPerMegabyteSeconds * static_cast<double>(size_bytes) / 1048576.0,
      kMaxWaitSeconds);
}

double total_wait_seconds(const std::vector<std::filesystem::path>& paths) {
  double total = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    // A file whose size cannot be read counts with the base wait, so the sum still covers it;
    // upload_one later decides whether the file is missing.
    total += ec ? kBaseWaitSeconds : wait_seconds(size);
  }
  return total;
}

// A blank title falls back to the file name without its extension. A limit of 0 or less means no
// cut, and upload_one passes 0 when the pack holds no integer for it.
std::string video_title(std::string_view title, const std::filesystem::path& file, int title_max) {
  std::string t(text::trim(title));
  if (t.empty()) t = platform::path_to_utf8(file.stem());
  if (title_max <= 0) return t;
  return std::string(text::cp_substr(t, 0, static_cast<std::size_t>(title_max)));
}

Json upload_one(browser::Page& page, const browser::Frame& frame, const SelectorPack& pack,
                const std::filesystem::path& path, std::string_view title, const Timings& timings) {
  const std::string name = platform::path_to_utf8(path.filename());
  std::error_code ec;
  // Checked before the editor is touched, so a missing file leaves no upload layer open.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw EngineError("publish.video_missing",
                      fmt::format("동영상 파일({})을 찾지 못했습니다. 지워졌거나 옮겨졌을 수 "
                                  "있습니다 — [새 글] 에서 동영상을 다시 넣어 주세요.",
                                  name),
                      422);
  }
  const auto size = std::filesystem::file_size(path, ec);
  const auto busy_words = words_of(pack.mapping("videoUploader", "busyWords"));
  const PackJson done_v = pack.mapping("videoUploader", "doneText");
  const std::string done_text = done_v.is_string() ? done_v.get<std::string>() : "";
  const PackJson max_v = pack.mapping("videoUploader", "titleMax");
  const int title_max = max_v.is_number_integer() ? max_v.get<int>() : 0;
  // Without busy words any upload would look finished at once, and without the done word any
  // empty element would pass for the done button: the pack cannot serve.
  if (busy_words.empty() || done_text.empty()) {
    throw selectors_missing(SelectorError(SelectorFailure::bad_field,
                                          "videoUploader.busyWords 나 doneText 가 비어 있다"));
  }
  const auto failed = [&] {
    return EngineError("publish.video_upload_failed",
                       fmt::format("동영상을 글에 넣지 못했습니다: {}. 다시 시도해 주세요.", name),
                       502);
  };

  // This reading has to come before the upload, as the ids in it are the only means of telling the
  // new video from those already in the post. Without it the upload is not started.
  const auto before = editor_model::read_document(frame, pack);
  if (!before) throw failed();
  const auto known = vids_in(*before);

  frame.locator(injection::combined_selector(pack, "editor.videoButton")).first().click();
  const auto uploader = frame.locator(injection::combined_selector(pack, "video.uploader")).first();
  uploader.wait_for(browser::ElementState::visible, timings.layer_wait);
  // The click runs inside the wait, so the chooser it opens falls within the period being watched.
  auto chooser = page.wait_for_file_chooser(
      [&] {
        frame.locator(injection::combined_selector(pack, "video.addLocal"))
            .first()
            .click({1, false, timings.chooser_wait});
      },
      timings.chooser_wait);
  chooser.set_files({path});

  auto c = clock();
  // A wait set by the caller replaces the one worked out from the size. An unreadable size counts
  // as 0 bytes, which gives the base wait; seconds become milliseconds, so 90.5 gives 90500.
  const auto allowance = timings.upload_wait.value_or(
      std::chrono::milliseconds(static_cast<long long>(wait_seconds(ec ? 0 : size) * 1000)));
  const auto deadline = c->steady_now() + allowance;
  // A reading taken before the layer shows its first busy word would pass for a finished upload,
  // so the first one is delayed.
  c->sleep_for(timings.first_pause);
  while (true) {
    std::string shown;
    try {
      shown = uploader.inner_text(timings.text_read);
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError&) {
      // A layer redrawing itself reads as still busy until the deadline.
      shown = busy_words.front();
    }
    const bool busy = std::any_of(busy_words.begin(), busy_words.end(), [&](const auto& w) {
      return shown.find(w) != std::string::npos;
    });
    if (!busy) break;
    // Tested after the reading, so an upload seen finished at the last moment still goes on.
    if (c->steady_now() >= deadline) {
      throw EngineError(
          "publish.video_upload_timeout",
          fmt::format("동영상이 제시간에 올라가지 않았습니다: {}. 다시 시도해 주세요.", name), 504);
    }
    c->sleep_for(timings.busy_every);
  }

  frame.locator(injection::combined_selector(pack, "video.titleInput"))
      .first()
      .fill(video_title(title, path, title_max));

  // Matched by the whole text: the file list marks a finished upload with an entry holding the
  // same word, and pressing that would leave the layer open and the post stalled.
  const auto candidates = frame.locator(injection::combined_selector(pack, "video.done"));
  bool pressed = false;
  for (int i = 0, n = candidates.count(); i < n && !pressed; ++i) {
    const auto button = candidates.nth(i);
    // The editor keeps hidden copies of its dialogs; a hidden one would wait for ever.
    if (!button.is_visible()) continue;
    if (text::trim(button.inner_text(timings.text_read)) != done_text) continue;
    button.click();
    pressed = true;
  }
  if (!pressed) throw failed();

  std::optional<Json> found;
  const auto end = c->steady_now() + timings.insert_wait;
  while (true) {
    // An unreadable document counts as the video not being there yet. The read comes before the
    // time check, so even a wait of zero gets one look.
    if (const auto doc = editor_model::read_document(frame, pack)) found = new_video(*doc, known);
    if (found || c->steady_now() >= end) break;
    c->sleep_for(timings.component_every);
  }
  if (!found) throw failed();
  video_log.info("동영상 올림", {{"file", name}, {"vid", found->value("vid", Json()).dump()}});
  return *found;
}

// The videos go one at a time, in the order given, so each upload finds the earlier ones among its
// known ids. An exception ends the run and the pairs gathered so far are not returned.
std::vector<std::pair<std::filesystem::path, Json>> upload_videos(browser::Page& page,
                                                                  const browser::Frame& frame,
                                                                  const SelectorPack& pack,
                                                                  const std::vector<Item>& items,
                                                                  const Timings& timings) {
  std::vector<std::pair<std::filesystem::path, Json>> out;
  for (const auto& item : items) {
    out.emplace_back(item.path, upload_one(page, frame, pack, item.path, item.title, timings));
  }
  return out;
}

}  // namespace vl::publish::naver::video_upload
