#pragma once
// Getting a post's body into the blog editor in the owner's visible window: clearing what blocks
// the screen, finding the frame the editor lives in, giving it the caret, uploading the photos
// and videos, and writing the whole body as one document through the editor's own document
// model, revealed in a few growing stages so the owner sees it being written. Without that
// interface, a paste of the body's HTML and the photos one by one through the image button.
// Every selector, frame name, text and interface name comes from the selector pack.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/frame.hpp"
#include "publish/naver/editor_document.hpp"
#include "publish/naver/editor_html.hpp"
#include "publish/naver/video_upload.hpp"

namespace vl::browser {
class Locator;
class Page;
}  // namespace vl::browser

namespace vl::publish {
class SelectorPack;
}

namespace vl::publish::naver::injection {

using Json = editor_document::Json;
using std::chrono::milliseconds;

struct Timings {
  milliseconds editor_search{20000};
  milliseconds sweep_every{500};
  milliseconds fixed_fallback{4000};
  milliseconds caret_poll{3000};
  milliseconds caret_every{150};
  milliseconds image_upload{90000};
  milliseconds image_every{400};
  milliseconds structure_poll{15000};
  milliseconds structure_every{300};
  milliseconds overlay_settle{400};
  milliseconds overlay_timeout{3000};
  milliseconds click_timeout{4000};
  milliseconds file_chooser{15000};
  milliseconds reveal_pause{600};
  video_upload::Timings video;
};

struct EditorCounts {
  int paragraphs = 0;
  int headings = 0;
  int images = 0;
  friend bool operator==(const EditorCounts&, const EditorCounts&) = default;
};

struct InjectionResult {
  bool accepted = false;
  EditorCounts counts;
  std::vector<std::string> dismissed_overlays;
  int images_placed = 0;
  // What the owner should know about the post that went in (photos not uploaded, counts that
  // differ, formatting dropped): kept with the publish result, not only logged.
  std::vector<std::string> warnings;
};

// The pack entry's candidates as one selector list.
std::string combined_selector(const SelectorPack& pack, std::string_view key);

// True when the editor was found in time; otherwise waits a fixed while and answers false.
bool wait_until_ready(browser::Page& page, const SelectorPack& pack, const Timings& t = {});
// The frame holding an editor: the pack's named frame first, then every frame, swept until the
// deadline (one sweep for zero). publish.editor_not_ready (502) names the frames seen.
browser::Frame editor_frame(browser::Page& page, const SelectorPack& pack,
                            milliseconds within = milliseconds(20000),
                            milliseconds sweep_every = milliseconds(500));
// The named editor frame if present, else the frame an immediate sweep finds, else the top
// document (the draft page holds the editor there).
browser::Frame main_frame(browser::Page& page, const SelectorPack& pack);
// The frame typed and pasted input goes to (its name begins with the pack's prefix).
browser::Frame find_input_buffer(browser::Page& page, const SelectorPack& pack);

// Closes every overlay of the pack that shows, in any frame; the ids of those closed.
std::vector<std::string> normalize_entry(browser::Page& page, const SelectorPack& pack,
                                         const Timings& t = {});
// Clicks the first visible match (the editor keeps hidden copies of its dialogs, so the first
// match is often hidden and a plain click on it would wait for ever).
bool click_first_visible(const browser::Locator& locator, milliseconds timeout = milliseconds(4000),
                         int click_count = 1);
// Whether the editor shows its caret after one of the focus strategies.
bool ensure_focus(browser::Page& page, const SelectorPack& pack, const Timings& t = {});
EditorCounts count_structure(browser::Page& page, const SelectorPack& pack);

struct BodyInput {
  // The HTML and image plan, each image's `source` resolved to its file.
  const editor_html::SeDocument& document;
  std::string_view markdown;
  std::optional<editor_document::PlaceCard> place;
  // Video file name -> the title to give it.
  std::map<std::string, std::string> media_titles;
  std::string static_map_origin;
};

// The entry point: the whole body into the editor, or an EngineError (publish.*, 502) that says
// what the owner can do. Photos that fail, overlays that stay and counts that differ are
// warnings of the result.
InjectionResult write_body(browser::Page& page, const SelectorPack& pack, const BodyInput& input,
                           const Timings& t = {});

}  // namespace vl::publish::naver::injection
