/*
 * Takes a post's body into the blog editor by one of two routes. write_body first closes overlays
 * and gets the caret into the editor, then tries to read the editor's document. If that works and
 * the markdown is not blank, through_model uploads the media and writes title and body back as one
 * document. Otherwise through_paste sends the HTML as a paste event to the input frame and places
 * the photos afterwards. Shortfalls that leave the post usable become warnings in the result,
 * while a refused body throws an EngineError. Handlers that tolerate browser errors let
 * BrowserClosedError through, since nothing can go on without the browser.
 */
#include "publish/naver/injection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "browser/errors.hpp"
#include "browser/locator.hpp"
#include "browser/page.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "folders/intake.hpp"
#include "platform/system.hpp"
#include "publish/naver/editor_model.hpp"
#include "publish/naver/reveal.hpp"
#include "publish/selector_pack.hpp"
#include "publish/window.hpp"
#include "text/join.hpp"
#include "text/space.hpp"

namespace vl::publish::naver::injection {
namespace {

constexpr log::Logger injection_log("vellora.publish.injection");

constexpr std::string_view kNotReady =
    "네이버 글쓰기 화면을 찾지 못했습니다. 창을 닫지 말고 다시 시도해 주세요.";
constexpr std::string_view kBufferNotReady =
    "네이버 글쓰기 화면이 아직 준비되지 않았습니다. 잠시 후 다시 시도해 주세요.";
// Both routes use this text: the owner sees the same message whether the document or the paste was
// refused.
constexpr std::string_view kNotTaken =
    "네이버 에디터가 본문을 받지 않았습니다. 다시 시도해 주세요.";

// Detail text for the not-ready errors. A frame whose name is empty or cannot be read is listed
// with a placeholder, so building the message does not hide the error being reported.
std::string frame_names(const browser::Page& page) {
  std::vector<std::string> names;
  for (const auto& f : page.frames()) {
    std::string name;
    try {
      name = f.name();
    } catch (const browser::BrowserClosedError&) {
      // A closed browser leaves at once instead of being listed as one more unnamed frame.
      throw;
    } catch (const browser::BrowserError&) {
    }
    names.push_back(name.empty() ? "(이름없음)" : name);
  }
  return text::join(names, ", ");
}

// Polls `done` every `every` until it holds or `within` has passed; at least one look.
bool poll(milliseconds within, milliseconds every, const std::function<bool()>& done) {
  auto c = clock();
  // The deadline is checked after a look, so zero for `within` gives exactly one look. A sleep may
  // end past the deadline, and one last look still follows it. If looks cost no time, 3000 ms at
  // 150 ms steps gives 21 looks, at 0, 150 and so on up to 3000.
  const auto deadline = c->steady_now() + within;
  while (true) {
    if (done()) return true;
    if (c->steady_now() >= deadline) return false;
    c->sleep_for(every);
  }
}

bool caret_shows(const browser::Frame& frame, const SelectorPack& pack, const Timings& t) {
  const auto caret = frame.locator(combined_selector(pack, "editor.caretBlinking"));
  // The marker comes and goes with the blink: one look can miss it.
  return poll(t.caret_poll, t.caret_every, [&] {
    try {
      return caret.count() > 0;
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError&) {
      // A look that fails counts as "not showing yet", so a passing error uses up one look and not
      // the whole wait.
      return false;
    }
  });
}

// Browser errors are not caught here: a count that cannot be taken must not pass for zero.
int count_of(const browser::Frame& frame, const std::string& selector) {
  return frame.locator(selector).count();
}

// Matches the class as a whole word of the attribute: "se-fs19" matches class="x se-fs19" but not
// class="se-fs190". Quoting it also allows names that could not follow a dot unescaped.
std::string class_selector(const std::string& cls) {
  return "[class~=\"" + cls + "\"]";
}

// ----- document-model path ----------------------------------------------------------------------

struct PlanItem {
  const editor_html::ImagePlacement* image;
  bool video;
};

// The name under which an uploaded item is offered to editor_document::build; the file path stands
// in when there is no origin.
std::string key_of(const editor_html::ImagePlacement& p) {
  return p.origin.empty() ? p.source : p.origin;
}

// Uploads everything before the body is touched, because the components that come back from the
// uploads are part of the document to write. Throws when the document cannot be read or the final
// write is refused; a failed upload only adds a warning.
InjectionResult through_model(browser::Page& page, const SelectorPack& pack, const BodyInput& input,
                              std::vector<std::string> dismissed, const Timings& t) {
  browser::Frame frame = main_frame(page, pack);
  // write_body read the document just to choose the route. This copy is the one worked on: it
  // supplies the text style, the title and the fields around the component list.
  const auto doc = editor_model::read_document(frame, pack);
  if (!doc) {
    throw EngineError("publish.document_model_lost",
                      "네이버 글쓰기 화면을 읽지 못했습니다. 창을 닫지 말고 다시 시도해 주세요.",
                      502);
  }
  // Taken before the body is replaced, while the owner's own text is still there to take it from.
  // Its alignment is also passed to the photo upload.
  const auto style = editor_model::text_style(*doc);

  std::vector<const editor_html::ImagePlacement*> plan;
  for (const auto& p : input.document.images) plan.push_back(&p);
  // The sorted plan fixes both the upload order and the order in which results are matched below,
  // so the two cannot drift apart. Items with the same index keep the order they came in.
  std::stable_sort(plan.begin(), plan.end(),
                   [](const auto* a, const auto* b) { return a->index < b->index; });
  std::vector<std::filesystem::path> photos;
  std::vector<video_upload::Item> videos;
  for (const auto* p : plan) {
    if (folders::is_video(p->source)) {
      // Titles are keyed by bare file name, so the folder is cut off: "/a/b/clip.mp4" looks up
      // "clip.mp4". A video without an entry gets an empty title.
      const std::string name =
          platform::path_to_utf8(platform::path_from_utf8(p->source).filename());
      const auto title = input.media_titles.find(name);
      videos.push_back({platform::path_from_utf8(p->source),
                        title == input.media_titles.end() ? "" : title->second});
    } else {
      photos.push_back(platform::path_from_utf8(p->source));
    }
  }
  auto uploaded = editor_model::upload_photos(frame, pack, photos, style.align);
  // Without videos the video uploader is not called at all, so a post of text and photos does not
  // depend on it.
  const auto clips = videos.empty()
                         ? std::vector<std::pair<std::filesystem::path, Json>>{}
                         : video_upload::upload_videos(page, frame, pack, videos, t.video);

  // Results keep the order asked, so each plan item takes the next result of its own path.
  std::vector<editor_document::PlacedResource> resources;
  // Numbers the mentions of one key from 0, so a photo used twice gives two distinct resources.
  // The number goes up even when the upload failed, which keeps later mentions on their own
  // number.
  std::map<std::string, int> mentions;
  // Photos and videos come back in separate lists, so each list needs its own position.
  std::size_t next_photo = 0, next_clip = 0;
  int missing = 0;
  for (const auto* p : plan) {
    const std::string key = key_of(*p);
    const int occurrence = mentions[key]++;
    auto& results = folders::is_video(p->source) ? clips : uploaded;
    auto& next = folders::is_video(p->source) ? next_clip : next_photo;
    // A result of another path means this item was skipped, so the result stays for its own item.
    // With plan A, B, A and B refused, the results are A, A: the first A takes result 0, B adds
    // one to `missing`, and the second A takes result 1 as occurrence 1.
    if (next < results.size() && results[next].first == platform::path_from_utf8(p->source)) {
      resources.push_back({key, occurrence, results[next].second});
      ++next;
    } else {
      ++missing;
    }
  }

  editor_document::DisclosureLook look;
  try {
    look = editor_document::DisclosureLook::from_mapping(pack.mapping_group("sponsorDisclosure"));
  } catch (const SelectorError&) {
    // The default look still sets the notice apart.
  }
  const auto built = editor_document::build(input.markdown, resources, style, input.place, look,
                                            input.static_map_origin);

  // The title component is carried over from the document as read, because the write replaces the
  // whole component list and would otherwise erase it. Other components already in the editor are
  // not kept.
  Json head = Json::array();
  if (const Json* components = editor_model::components_of(*doc)) {
    for (const auto& c : *components) {
      // The type test comes first because value() throws on JSON that is not an object.
      if (c.is_object() && c.value("@ctype", "") == "documentTitle") head.push_back(c);
    }
  }
  const auto write = [&](const Json& components) {
    return editor_model::write_document(frame, pack,
                                        editor_model::with_components(*doc, components));
  };
  Json full = head;
  for (const auto& c : built.components) full.push_back(c);
  // Script only inside the fitted scope: clicks would miss while the page is scaled.
  const bool taken = fitted(page, [&] {
    // The staged writes are for the owner to watch. The answer comes from the write of the full
    // list after them, which also makes the complete body the last thing the editor is given.
    reveal::play(write, head, built.components, t.reveal_pause);
    return write(full);
  });
  if (!taken) throw EngineError("publish.document_model_rejected", std::string(kNotTaken), 502);

  const std::string title_css = combined_selector(pack, "editor.titleParagraph");
  EditorCounts counts;
  // The editor may still be drawing after it took the document, so this waits for one paragraph
  // beyond the title's. One paragraph with one title gives 0 and keeps waiting; four with one
  // title give 3 and end it. Running out of time is no error: the last counts are used.
  poll(t.structure_poll, t.structure_every, [&] {
    counts = count_structure(page, pack);
    return counts.paragraphs - count_of(frame, title_css) >= 1;
  });

  InjectionResult r;
  // The editor's answer decides acceptance. The counts compared below can add warnings but do not
  // take it back.
  r.accepted = true;
  r.counts = counts;
  r.dismissed_overlays = std::move(dismissed);
  r.images_placed = built.images;
  r.warnings = built.dropped;
  if (missing > 0) r.warnings.push_back(fmt::format("사진 {}장이 올라가지 않았다.", missing));
  // Compares the clips uploaded with those the built body uses, which shows a clip that went up
  // without finding its place in the text.
  if (built.videos != static_cast<int>(clips.size())) {
    r.warnings.push_back(
        fmt::format("동영상 수가 다르다 (올림 {}, 글 {}).", clips.size(), built.videos));
  }
  // Compared with what was built, not with what was planned: photos that failed to upload are
  // already reported through `missing`.
  if (counts.images != built.images) {
    r.warnings.push_back(
        fmt::format("사진 수가 다르다 (기대 {}, 실제 {}).", built.images, counts.images));
  }
  if (!r.warnings.empty()) {
    injection_log.warning("본문 주입 대조", {{"warnings", text::join(r.warnings, " | ")}});
  }
  return r;
}

// ----- paste path -------------------------------------------------------------------------------

constexpr std::string_view kPasteScript = R"JS((html, text) => {
  const body = document.body;
  if (!body) return 'no-body';
  const data = new DataTransfer();
  data.setData('text/html', html);
  data.setData('text/plain', text);
  const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});
  // dispatchEvent answers false only when a handler called preventDefault: the editor took it.
  return body.dispatchEvent(event) ? 'not-handled' : 'handled';
})JS";

// collapse(false) moves the range to its end, which puts the caret after the paragraph's last
// content. Going through the element's own document keeps the selection in the frame that holds
// the paragraph. The returned true tells the caller that the script ran to its end.
constexpr std::string_view kCaretAtEndScript = R"JS((el) => {
  const range = el.ownerDocument.createRange();
  range.selectNodeContents(el);
  range.collapse(false);
  const selection = el.ownerDocument.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
})JS";

// Puts one photo in through the editor's image button: caret to the target paragraph, file into
// the chooser, then a wait for a new image component. Failures along the way are logged and
// answered with false, so the caller can go on to the next photo.
bool place_one(browser::Page& page, const browser::Frame& frame, const SelectorPack& pack,
               const editor_html::ImagePlacement& image, const Timings& t) {
  const std::string para_css = combined_selector(pack, "editor.paragraph");
  const int paragraphs = count_of(frame, para_css);
  const int titles = count_of(frame, combined_selector(pack, "editor.titleParagraph"));
  const int body = paragraphs - titles;
  // The title's paragraph leads the list: without the offset the first photo would target it.
  const int target =
      paragraphs == 0 || body <= 0
          ? 0
          : titles + (image.after_block < 0 ? 0 : std::min(image.after_block, body - 1));
  const auto paragraph = frame.locator(para_css).nth(target);
  bool placed = false;
  try {
    placed = paragraph.evaluate(kCaretAtEndScript, Json::array(), t.click_timeout) == true;
  } catch (const browser::BrowserClosedError&) {
    throw;
  } catch (const browser::BrowserError& e) {
    injection_log.debug("문단 끝에 커서를 두지 못했다", {{"error", e.what()}});
  }
  // Clicking is the second choice, since a click lands somewhere within the paragraph and not at
  // its end; the End key below makes up for that.
  if (!placed) {
    try {
      paragraph.click({1, false, t.click_timeout});
      placed = true;
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError&) {
    }
  }
  if (!placed) {
    injection_log.warning("이미지 위치 문단을 클릭하지 못했다", {{"paragraph", target}});
    return false;
  }
  // A caret inside the paragraph would split it.
  page.press("End");
  const std::string image_css = combined_selector(pack, "editor.imageComponent");
  // Counted before the file is handed over, because the wait below recognises the upload by this
  // number going up.
  const int before = count_of(frame, image_css);
  try {
    // The click runs inside the wait, so listening has begun by the time the file dialog opens and
    // the event cannot be missed.
    auto chooser = page.wait_for_file_chooser(
        [&] {
          frame.locator(combined_selector(pack, "editor.imageButton"))
              .first()
              .click({1, false, t.file_chooser});
        },
        t.file_chooser);
    chooser.set_files({platform::path_from_utf8(image.source)});
  } catch (const browser::BrowserClosedError&) {
    throw;
  } catch (const browser::BrowserError& e) {
    injection_log.warning("이미지 선택기를 열지 못했다",
                          {{"file", image.origin}, {"error", e.what()}});
    return false;
  }
  // Photos go in one at a time, so a higher count is taken as this photo's arrival. The default
  // allows 90 seconds, with a look every 400 ms.
  if (poll(t.image_upload, t.image_every, [&] { return count_of(frame, image_css) > before; })) {
    injection_log.info("이미지 삽입", {{"file", image.origin}, {"paragraph", target}});
    return true;
  }
  injection_log.warning("이미지 업로드가 끝나지 않았다", {{"file", image.origin}});
  return false;
}

// Judges the paste by differences, so what stood in the editor beforehand does not count.
std::vector<std::string> verify(const EditorCounts& before, const EditorCounts& after,
                                const editor_html::SeDocument& document, int images_added) {
  std::vector<std::string> w;
  const int added = after.paragraphs - before.paragraphs;
  const int expected = document.expected_paragraphs + document.expected_headings;
  // A photo can bring a caption paragraph, so the accepted range widens by one for each photo.
  // With 10 paragraphs, 2 headings and 3 photos expected, 12 to 15 new paragraphs pass, 11 is too
  // few and 16 too many.
  const int with_captions = expected + images_added;
  if (added <= 0) {
    w.emplace_back("문단이 하나도 늘지 않았다. 본문이 들어가지 않았다.");
  } else if (added < expected) {
    w.push_back(
        fmt::format("문단이 기대보다 적다 (기대 {}+, 실제 {}). 일부 서식이 떨어졌을 수 있다.",
                    expected, added));
  } else if (added > with_captions) {
    w.push_back(fmt::format("문단이 기대보다 많다 (기대 {}, 실제 {}). 문단이 쪼개졌을 수 있다.",
                            with_captions, added));
  }
  // Asks whether the heading count rose at all, not whether it rose by the expected number.
  if (document.expected_headings > 0 && after.headings <= before.headings) {
    w.emplace_back("소제목이 생기지 않았다. <h2> 가 se-fs19 로 변환되지 않았을 수 있다.");
  }
  return w;
}

// Needs the input frame and throws without it. The order matters: count, paste, wait for the
// paragraphs, photos, videos, then count again for the comparison.
InjectionResult through_paste(browser::Page& page, const SelectorPack& pack, const BodyInput& input,
                              std::vector<std::string> dismissed, const Timings& t) {
  // Must come before the paste: both the wait for new paragraphs and the final check measure
  // against it.
  const EditorCounts before = count_structure(page, pack);
  const browser::Frame buffer = find_input_buffer(page, pack);
  std::string html, plain;
  for (const auto& entry : editor_html::as_clipboard_payload(input.document)) {
    if (entry.mime == "text/html") html = entry.data;
    if (entry.mime == "text/plain") plain = entry.data;
  }
  const Json outcome = buffer.evaluate(kPasteScript, Json::array({html, plain}));
  // An answer that is not text becomes "no-answer" and is refused like any other answer except
  // "handled".
  const std::string said = outcome.is_string() ? outcome.get<std::string>() : "no-answer";
  injection_log.info("본문 주입", {{"outcome", said}});
  if (said != "handled") {
    throw EngineError("publish.paste_rejected", std::string(kNotTaken), 502,
                      "dispatchEvent 가 preventDefault 를 부르지 않았다");
  }
  // The photos are aimed at paragraph numbers, so the pasted paragraphs should exist first. A
  // timeout does not throw; verify reports it if the paragraphs still have not come by the end.
  poll(t.structure_poll, t.structure_every,
       [&] { return count_structure(page, pack).paragraphs > before.paragraphs; });

  const browser::Frame frame = main_frame(page, pack);
  std::vector<const editor_html::ImagePlacement*> photos;
  std::vector<video_upload::Item> videos;
  for (const auto& p : input.document.images) {
    if (folders::is_video(p.source)) {
      const std::string name =
          platform::path_to_utf8(platform::path_from_utf8(p.source).filename());
      const auto title = input.media_titles.find(name);
      videos.push_back({platform::path_from_utf8(p.source),
                        title == input.media_titles.end() ? "" : title->second});
    } else {
      photos.push_back(&p);
    }
  }
  // From the last target up: a photo brings its own caption paragraph, which would shift every
  // later target; photos after the same block go in reverse so they keep their order.
  std::stable_sort(photos.begin(), photos.end(), [](const auto* a, const auto* b) {
    // Photos 0 and 1 after block 2 and photo 2 after block 5 go in as 2, 1, 0. Photo 0 is then
    // inserted at the same paragraph after photo 1 and so ends up ahead of it.
    return a->after_block != b->after_block ? a->after_block > b->after_block : a->index > b->index;
  });
  int placed = 0;
  for (const auto* p : photos) placed += place_one(page, frame, pack, *p, t) ? 1 : 0;
  // Videos go last, so they cannot shift the paragraph numbers the photos were aimed at.
  if (!videos.empty()) video_upload::upload_videos(page, frame, pack, videos, t.video);

  InjectionResult r;
  r.accepted = true;
  // Counted after the media went in, so the caption paragraphs are included, as verify allows for.
  r.counts = count_structure(page, pack);
  r.dismissed_overlays = std::move(dismissed);
  r.images_placed = placed;
  r.warnings = verify(before, r.counts, input.document, placed);
  if (const int lost = static_cast<int>(photos.size()) - placed; lost > 0) {
    r.warnings.push_back(fmt::format("사진 {}장이 올라가지 않았다.", lost));
  }
  if (!r.warnings.empty()) {
    injection_log.warning("주입 결과 대조", {{"warnings", text::join(r.warnings, " | ")}});
  }
  return r;
}

}  // namespace

// Candidates "a" and "b" become "a, b", which matches elements fitting either one. Matches come in
// page order, so the order of candidates in the pack gives no preference to first() or nth().
std::string combined_selector(const SelectorPack& pack, std::string_view key) {
  return text::join(pack.candidates(key), ", ");
}

// The frame found is dropped, since later steps look it up again. A false answer means the fixed
// wait has passed, not that the editor is known to be absent.
bool wait_until_ready(browser::Page& page, const SelectorPack& pack, const Timings& t) {
  try {
    editor_frame(page, pack, t.editor_search, t.sweep_every);
    return true;
  } catch (const EngineError&) {
    // A fixed wait carried these cases before the search existed; failing here would break them.
    injection_log.warning("에디터를 못 찾아 고정 대기로 물러난다");
    clock()->sleep_for(t.fixed_fallback);
    return false;
  }
}

browser::Frame editor_frame(browser::Page& page, const SelectorPack& pack, milliseconds within,
                            milliseconds sweep_every) {
  // The names are checked before the search starts, so a bad pack fails at once and not after the
  // whole wait.
  const auto api = editor_model::EditorApi::from_pack(pack);
  const std::string named = pack.main_frame_name();
  std::optional<browser::Frame> found;
  poll(within, sweep_every, [&] {
    std::vector<browser::Frame> frames;
    // The list is built anew for each sweep, because frames can appear or be replaced while the
    // page loads. The named frame goes first, so it wins when several frames hold an editor.
    if (auto f = page.frame_by_name(named)) frames.push_back(*f);
    for (auto& f : page.frames()) frames.push_back(std::move(f));
    for (const auto& f : frames) {
      if (editor_model::has_editor(f, api)) {
        found = f;
        return true;
      }
    }
    return false;
  });
  if (found) return *found;
  throw EngineError("publish.editor_not_ready", std::string(kNotReady), 502, frame_names(page));
}

// A frame with the right name is returned without asking whether it holds an editor yet; callers
// that need that certainty use editor_frame.
browser::Frame main_frame(browser::Page& page, const SelectorPack& pack) {
  if (auto f = page.frame_by_name(pack.main_frame_name())) return *f;
  try {
    // Zero means a single sweep, so this lookup, which many steps repeat, does not wait for an
    // editor to appear.
    return editor_frame(page, pack, milliseconds(0));
  } catch (const EngineError&) {
    return page.main_frame();
  }
}

// One look, without waiting. Unlike main_frame it has no substitute to offer, because input sent
// to another frame would not reach the editor.
browser::Frame find_input_buffer(browser::Page& page, const SelectorPack& pack) {
  const std::string prefix = pack.input_buffer_prefix();
  if (auto f = page.frame_by_name_prefix(prefix)) return *f;
  throw EngineError("publish.editor_not_ready", std::string(kBufferNotReady), 502,
                    fmt::format("prefix={}; frames={}", prefix, frame_names(page)));
}

// The number of matches is read once at the start. A visible match that refuses the click is
// passed over for the next one, so a call can last up to the timeout for each visible match.
bool click_first_visible(const browser::Locator& locator, milliseconds timeout, int click_count) {
  const int n = locator.count();
  for (int i = 0; i < n; ++i) {
    const auto match = locator.nth(i);
    try {
      if (!match.is_visible()) continue;
      match.click({click_count, false, timeout});
      return true;
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError& e) {
      injection_log.debug("보이는 요소를 누르지 못했다", {{"index", i}, {"error", e.what()}});
    }
  }
  return false;
}

// Overlays are handled in the pack's order, and an id is listed at most once per pack entry, after
// a click on its dismiss text went through.
std::vector<std::string> normalize_entry(browser::Page& page, const SelectorPack& pack,
                                         const Timings& t) {
  std::vector<std::string> closed;
  for (const auto& overlay : pack.overlays()) {
    // Detection here works by text alone. An empty text is passed over, as it names nothing to
    // look for.
    if (overlay.detect.kind != "text" || overlay.detect.value.empty()) continue;
    // Locators cross shadow roots but not frames, and the blog's screens show their overlays
    // inside the editor's frame.
    for (const auto& scope : page.frames()) {
      try {
        const auto detect = scope.locator("text=" + overlay.detect.value);
        bool shows = false;
        // Goes through the matches until one is visible, because a hidden copy may come before the
        // one on screen.
        for (int i = 0, n = detect.count(); i < n && !shows; ++i)
          shows = detect.nth(i).is_visible();
        if (!shows) continue;
        // The dismiss text is searched in the frame that shows the overlay, so the same words in
        // another frame are not clicked.
        const auto dismiss = scope.locator("text=" + overlay.dismiss.value);
        bool clicked = false;
        if (overlay.requires_visible_filter) {
          clicked = click_first_visible(dismiss, t.overlay_timeout);
        } else if (dismiss.count() > 0) {
          dismiss.first().click({1, false, t.overlay_timeout});
          clicked = true;
        }
        // With nothing clicked, the search goes on in the next frame.
        if (!clicked) continue;
        closed.push_back(overlay.id);
        injection_log.info("오버레이 닫음", {{"id", overlay.id}});
        // Gives the overlay time to go away before the next step looks at or clicks the page.
        clock()->sleep_for(t.overlay_settle);
        break;
      } catch (const browser::BrowserClosedError&) {
        throw;
      } catch (const std::exception& e) {
        // An overlay that cannot be handled does not stop the post; if it still blocks the editor,
        // ensure_focus finds out.
        injection_log.warning("오버레이 처리 실패", {{"id", overlay.id}, {"error", e.what()}});
      }
    }
  }
  return closed;
}

// A click that succeeds proves nothing by itself: the blinking caret has to show before a strategy
// counts. By default a strategy may take about 4 s to click and 3 s to look, so the three together
// can take some 21 s before the last resort below.
bool ensure_focus(browser::Page& page, const SelectorPack& pack, const Timings& t) {
  page.bring_to_front();
  const browser::Frame frame = main_frame(page, pack);
  struct Strategy {
    const char* name;
    std::function<void()> act;
  };
  // Tried in this order. The second sets the force flag, for a content area that does not accept
  // an ordinary click. The actions refer to this call's locals and must not outlive it.
  const Strategy strategies[] = {
      {"마지막 문단 클릭",
       [&] {
         frame.locator(combined_selector(pack, "editor.paragraph"))
             .last()
             .click({1, false, t.click_timeout});
       }},
      {"본문 영역 강제 클릭",
       [&] {
         frame.locator(combined_selector(pack, "editor.content"))
             .first()
             .click({1, true, t.click_timeout});
       }},
      {"텍스트 노드 클릭",
       [&] {
         frame.locator(combined_selector(pack, "editor.node"))
             .last()
             .click({1, false, t.click_timeout});
       }},
  };
  for (const auto& s : strategies) {
    try {
      s.act();
    } catch (const browser::BrowserClosedError&) {
      throw;
    } catch (const browser::BrowserError& e) {
      injection_log.debug("포커스 시도 실패", {{"strategy", s.name}, {"error", e.what()}});
      // A click that failed cannot have brought the caret, so the caret wait is skipped.
      continue;
    }
    if (caret_shows(frame, pack, t)) {
      injection_log.info("에디터 포커스 확보", {{"strategy", s.name}});
      return true;
    }
  }
  // Last resort without clicking: focus the input frame by script, then look for the caret in the
  // editor's frame.
  try {
    const auto buffer = find_input_buffer(page, pack);
    buffer.evaluate(
        "() => { window.focus(); if (document.body) document.body.focus(); return true; }");
    if (caret_shows(frame, pack, t)) {
      injection_log.info("에디터 포커스 확보", {{"strategy", "입력 프레임 포커스"}});
      return true;
    }
  } catch (const browser::BrowserClosedError&) {
    throw;
  } catch (const std::exception& e) {
    // The handler is wider than those above because find_input_buffer reports a missing frame as
    // an EngineError. Here that means one more failed attempt, and the caller gets false.
    injection_log.debug("포커스 시도 실패",
                        {{"strategy", "입력 프레임 포커스"}, {"error", e.what()}});
  }
  return false;
}

// The paragraph count includes the title's, so callers either subtract it or compare two counts.
// The three numbers are read one after another and can differ in moment while the editor is still
// drawing.
EditorCounts count_structure(browser::Page& page, const SelectorPack& pack) {
  const browser::Frame frame = main_frame(page, pack);
  EditorCounts c;
  c.paragraphs = count_of(frame, combined_selector(pack, "editor.paragraph"));
  // Headings are recognised by the pack's style class, not by a component of their own.
  c.headings = count_of(frame, class_selector(pack.style("heading")));
  c.images = count_of(frame, combined_selector(pack, "editor.imageComponent"));
  return c;
}

InjectionResult write_body(browser::Page& page, const SelectorPack& pack, const BodyInput& input,
                           const Timings& t) {
  // Comes before the focus step, since an open overlay would catch the clicks meant for the
  // editor.
  auto dismissed = normalize_entry(page, pack, t);
  if (!ensure_focus(page, pack, t)) {
    throw EngineError("publish.editor_focus_failed",
                      "네이버 글쓰기 화면에 글을 넣지 못했습니다. 브라우저 창에 안내 창이 떠 "
                      "있으면 닫고 다시 시도해 주세요.",
                      502, text::join(dismissed, ", "));
  }
  // The document route builds the body from the markdown, so blank markdown would write an empty
  // one. The paste route works from the prepared HTML and can still serve then.
  if (!text::is_blank(input.markdown) &&
      editor_model::read_document(main_frame(page, pack), pack).has_value()) {
    return through_model(page, pack, input, std::move(dismissed), t);
  }
  injection_log.warning("documentModel 을 찾지 못해 붙여넣기로 되돌아간다");
  return through_paste(page, pack, input, std::move(dismissed), t);
}

}  // namespace vl::publish::naver::injection
