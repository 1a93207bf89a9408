// The fixture site's blog editor on its own, driven by page scripts and the browser layer the
// way the engine drives it: what it keeps, shows and records is what the engine's tests trust.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

#include "browser_env.hpp"
#include "core/crypto.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "text/regex.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The blog service's host layout under names the shared browser already sends to this machine.
test::FixtureSite::Options editor_site_hosts() {
  test::FixtureSite::Options o;
  o.hosts = {{"main", test::site().host("main")}, {"login", test::site().host("cross")}};
  return o;
}

// Takes the first editor in the pool. With an empty pool that entry is undefined and the call
// throws, so tests wait through with_editor() first.
constexpr const char* kGetDocument =
    "() => Object.values(SmartEditor._editors)[0].getDocumentData()";
// A throw inside the page comes back as {threw: message} and a normal return as {answer: value},
// so the tests compare both as plain data and no EvaluationError interrupts them.
constexpr const char* kSetDocument =
    "(doc) => { try { return {answer: Object.values(SmartEditor._editors)[0].setDocumentData(doc)};"
    " } catch (e) { return {threw: e.message}; } }";
constexpr const char* kCount = "(sel) => document.querySelectorAll(sel).length";
// Reads textContent, which includes hidden elements and knows nothing of layout; inner_text() is
// used where the visible text matters.
constexpr const char* kTexts =
    "(sel) => Array.from(document.querySelectorAll(sel), (e) => e.textContent)";
// Puts the selection at the end of the i-th paragraph, as the engine does before the image button.
constexpr const char* kCaretAtEnd =
    "(i) => { const p = document.querySelectorAll('.se-text-paragraph')[i];"
    " const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);"
    " const s = getSelection(); s.removeAllRanges(); s.addRange(r); }";

// Tests the predicate before the deadline, then sleeps 20 ms between rounds. Returns false on
// time-out and leaves it to the caller whether that ends the test.
template <class P>
bool eventually(P pred, std::chrono::milliseconds timeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One text node per value, all inside a single paragraph: {"둘", "째"} gives two nodes that read 둘째
// together. The ids are fixed and repeat within a document, so nothing here may rely on their
// being unique.
json paragraph(std::vector<std::string> values) {
  json nodes = json::array();
  for (auto& v : values) nodes.push_back({{"id", "SE-n"}, {"value", v}, {"@ctype", "textNode"}});
  return {{"id", "SE-p"}, {"nodes", nodes}, {"@ctype", "paragraph"}};
}

json document_of(json components) {
  return {{"document",
           {{"version", "2.8.0"},
            {"theme", "default"},
            {"language", "ko-KR"},
            {"id", "D1"},
            {"components", std::move(components)}}},
          {"documentId", ""}};
}

// The title is a component like the others and holds one paragraph of its own, so it takes index 0
// wherever the tests count paragraphs.
json title(const std::string& text) {
  return {{"id", "SE-t"},        {"layout", "default"}, {"title", json::array({paragraph({text})})},
          {"subTitle", nullptr}, {"align", "left"},     {"@ctype", "documentTitle"}};
}

json text(json paragraphs) {
  return {{"id", "SE-x"}, {"layout", "default"}, {"value", paragraphs}, {"@ctype", "text"}};
}

// Each test has its own site, so knobs, records and posts do not carry over between tests. Members
// are destroyed in reverse order, which closes the tab before the site that serves it goes away.
class StandInEditor : public ::testing::Test {
 protected:
  // Each opening takes a new tab: the browser layer still lists the frames of a document its page
  // has left, so a second write shell would find the first one's editor frame.
  Frame open_postwrite() {
    // emplace() destroys the tab held so far before it opens the next. Frames and locators taken
    // from the earlier opening belong to that tab and must not be used afterwards.
    tab.emplace();
    page().navigate(site.url("/postwrite"));
    return page().main_frame();
  }
  Frame open_write_shell() {
    tab.emplace();
    page().navigate(site.url("/owner_blog1?Redirect=Write"));
    // The editor of this address lives in the named frame, so that frame is returned, not the top
    // document.
    return page().wait_for_frame("mainFrame");
  }
  // The first star unwraps the optional, the second the TestPage. One of the open functions must
  // have run before, since dereferencing an empty optional is undefined behaviour.
  Page& page() { return **tab; }
  static bool has_editor(const Frame& f) {
    // Looks for the global before its pool, so a page without SmartEditor answers false and can be
    // polled; reading _editors directly would throw there.
    return f.evaluate("() => !!(window.SmartEditor && Object.values(SmartEditor._editors)[0])")
        .get<bool>();
  }
  static Frame with_editor(Frame f) {
    // EXPECT, not ASSERT, because ASSERT needs a function returning void. If no editor comes, the
    // frame is still returned and the test goes on with the failure noted.
    EXPECT_TRUE(eventually([&] { return has_editor(f); }));
    return f;
  }
  static int count(const Frame& f, const std::string& selector) {
    return f.evaluate(kCount, json::array({selector})).get<int>();
  }
  // Strips the records of one kind down to their payloads, keeping their order, so a test can
  // compare them with a JSON literal.
  json data_of(std::string_view kind) const {
    json out = json::array();
    for (const auto& r : site.records(kind)) out.push_back(r.data);
    return out;
  }
  // Records the page made before this one have had their turn to arrive.
  void flush_records(const Frame& f) {
    // Sends a marker record and waits until one more of its kind has come in. This gives meaning
    // to a check that something was not recorded: without it, a count of 0 could just mean the
    // record was still on its way.
    const int before = site.count("flushed");
    f.evaluate("() => vlRecord('flushed', {})");
    ASSERT_TRUE(site.wait_for_records("flushed", before + 1, 5000ms));
  }

  test::FixtureSite site{editor_site_hosts()};
  std::optional<test::TestPage> tab;
  test::TempDir files{"vl-stand-in-editor"};
};

TEST_F(StandInEditor, KeepsRendersAndHandsBackDocumentsAndRefusesOrThrowsOnTheSetCall) {
  // The numbers are turns: the second set call is refused and the third throws, whatever document
  // it carries. Knobs are set before the page is opened.
  site.set_knob("setter_refuse", "2");
  site.set_knob("setter_throw", "3");
  site.set_knob("font_size", "fs16");
  site.set_knob("font_family", "nanumbareunhipi");
  site.set_knob("align", "center");
  const Frame f = with_editor(open_postwrite());

  // The starting document: an empty title, then one empty paragraph in the owner's look.
  const json start = f.evaluate(kGetDocument);
  EXPECT_EQ(start["documentId"], "");
  EXPECT_EQ(start["document"]["version"], "2.8.0");
  const json& comps = start["document"]["components"];
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0]["@ctype"], "documentTitle");
  EXPECT_EQ(comps[0]["title"][0]["nodes"][0]["value"], "");
  EXPECT_EQ(comps[1]["@ctype"], "text");
  // The outer parentheses keep the commas of the braced literal from being taken as separate macro
  // arguments.
  EXPECT_EQ(
      comps[1]["value"][0]["nodes"][0]["style"],
      (json{{"fontSizeCode", "fs16"}, {"fontFamily", "nanumbareunhipi"}, {"@ctype", "nodeStyle"}}));
  EXPECT_EQ(comps[1]["value"][0]["style"],
            (json{{"align", "center"}, {"@ctype", "paragraphStyle"}}));
  EXPECT_TRUE(comps[1]["id"].get<std::string>().starts_with("SE-"));
  // The getter hands out copies.
  EXPECT_EQ(f.evaluate("() => { const e = Object.values(SmartEditor._editors)[0];"
                       " e.getDocumentData().document.components.length = 0;"
                       " return e.getDocumentData().document.components.length; }"),
            2);

  const json quotation = {{"id", "SE-q"},
                          {"layout", "quotation_underline"},
                          {"value", json::array({paragraph({"인용"})})},
                          {"source", json::array({paragraph({"출처"})})},
                          {"align", "left"},
                          {"@ctype", "quotation"}};
  const json image = {{"id", "SE-i"},
                      {"src", "https://postfiles.fixture.test/a/b.jpg?type=w1"},
                      {"caption", nullptr},
                      {"@ctype", "image"}};
  // Seven components, one for each kind used here, so a single document goes through the whole
  // storing and drawing path. The image stands at index 3, which the captioned copy below relies
  // on.
  const json body = document_of(json::array(
      {title("제목"),
       text(json::array({paragraph({"첫 문단"}), paragraph({"둘", "째"}), paragraph({""})})),
       quotation,
       image,
       {{"id", "SE-h"}, {"@ctype", "horizontalLine"}},
       {{"id", "SE-v"}, {"vid", "V1"}, {"@ctype", "video"}},
       {{"id", "SE-m"},
        {"places", json::array({{{"name", "스시하루"}}})},
        {"@ctype", "placesMap"}}}));
  json captioned = body;
  captioned["document"]["components"][3]["caption"] = "설명";
  const json other = document_of(json::array({title("다른 제목")}));

  struct Call {
    json document;
    json answer;
  };
  // The position in this list is the turn the site counts. The first call is accepted, the second
  // and third meet the two knobs, and the last two are turned down for their content.
  const std::vector<Call> calls = {
      {body, {{"answer", true}}},
      {other, {{"answer", false}}},                               // refused on its turn
      {other, {{"threw", "문서 형식 오류"}}},                     // throws on its turn
      {json{{"document", json::object()}}, {{"answer", false}}},  // no component list
      {captioned, {{"answer", false}}},  // a caption the editor did not make
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(f.evaluate(kSetDocument, json::array({calls[i].document})), calls[i].answer);
    // Checked after each call: a refusal or a throw must leave the document accepted first exactly
    // as it was.
    EXPECT_EQ(f.evaluate(kGetDocument), body);
  }

  // Rendered with the editor's classes: title, 3 text, 2 quotation and 1 caption paragraphs.
  EXPECT_EQ(count(f, ".se-text-paragraph"), 7);
  EXPECT_EQ(
      f.evaluate(
          kTexts,
          json::array({".se-documentTitle .se-title-text p.se-text-paragraph > span.__se-node"})),
      json::array({"제목"}));
  EXPECT_EQ(f.evaluate(kTexts, json::array({".se-component.se-text p.se-text-paragraph"})),
            json::array({"첫 문단", "둘째", ""}));
  // One node for the first paragraph, two for the split one and one for the empty one, 4 in all:
  // an empty paragraph still has its node.
  EXPECT_EQ(count(f, ".se-component.se-text span.__se-node"), 4);
  EXPECT_EQ(f.evaluate(kTexts, json::array({".se-component.se-quotation p.se-text-paragraph"})),
            json::array({"인용", "출처"}));
  for (const char* sel : {".se-main-container > .se-content > .se-component.se-image img",
                          ".se-component.se-horizontalLine", ".se-component.se-video",
                          ".se-component.se-placesMap"}) {
    EXPECT_EQ(count(f, sel), 1) << sel;
  }

  // The same document that was refused on turn 2 and threw on turn 3 is taken on turn 6, so those
  // answers came from the turn and not from the content.
  EXPECT_EQ(f.evaluate(kSetDocument, json::array({other})), (json{{"answer", true}}));
  EXPECT_EQ(count(f, ".se-text-paragraph"), 1);
  ASSERT_TRUE(site.wait_for_records("editor_set", 6, 5000ms));
  const json sets = data_of("editor_set");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sets[i]["n"], i + 1);
  // Gathers the verdicts of the six calls. Refused calls are recorded too, with the whole document
  // that was sent, which the last check shows on the fifth.
  std::vector<bool> accepted;
  for (const auto& s : sets) accepted.push_back(s["accepted"].get<bool>());
  EXPECT_EQ(accepted, (std::vector<bool>{true, false, false, false, false, true}));
  EXPECT_EQ(sets[0]["document"], body);
  EXPECT_EQ(sets[4]["document"], captioned);
}

TEST_F(StandInEditor, UploadServiceRecordsWhatItGotOrIsMissingOrRefuses) {
  // Bytes whose digest needs padding into a second block, and a file over the declared limit.
  std::string big(70001, '\0');
  // Since 251 is prime and does not divide 7919, the bytes run through all values from 0 to 250.
  // That includes zeros and bytes above 127, which would be damaged if the data were handled as
  // text on the way.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  // SHA-256 adds one marker byte and an 8-byte length: 56 + 1 + 8 = 65, one more than a 64-byte
  // block holds, so the padding spills over.
  const std::string small(56, 'a');
  // The arguments travel as JSON, so the file comes as base64 and is turned back into bytes in the
  // page. Without an upload service the script returns {missing: true} before it touches the file.
  constexpr const char* kUpload =
      "async (b64, name, type) => {"
      "  const s = Object.values(SmartEditor._editors)[0]._imageUploadService;"
      "  if (!s) return {missing: true};"
      "  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));"
      "  const list = s.createSourceList('vl-0-1', new File([bytes], name, {type}));"
      "  return {max: s.maxImageUploadSize, ids: list.map((x) => x.id),"
      "          results: await s.uploadImagesFromFiles(list)};"
      "}";
  struct Case {
    const char* upload;
    const char* code;  // empty: no service
  };
  for (const Case& c : {Case{"ok", "SUCCESS"}, Case{"refuse", "FAIL"}, Case{"missing", ""}}) {
    SCOPED_TRACE(c.upload);
    site.reset();
    site.set_knob("upload", c.upload);
    // The service reports this limit but does not enforce it: the 70001-byte file is expected to
    // succeed all the same.
    site.set_knob("upload_max", "1000");
    const Frame f = with_editor(open_postwrite());
    for (const auto& [bytes, name] : {std::pair{big, "사진 1.jpg"}, std::pair{small, "b.png"}}) {
      const json r = f.evaluate(kUpload, json::array({base64_encode(bytes), name, "image/jpeg"}));
      // An empty code marks the case without a service; testing the first character is enough for
      // a C string.
      if (!*c.code) {
        EXPECT_EQ(r, (json{{"missing", true}}));
        continue;
      }
      EXPECT_EQ(r["max"], 1000);
      EXPECT_EQ(r["ids"], json::array({"vl-0-1"}));
      ASSERT_EQ(r["results"].size(), 1u);
      EXPECT_EQ(r["results"][0]["code"], c.code);
      // A refused upload has been checked as far as it goes; the response fields below are looked
      // at only on success.
      if (std::string_view(c.code) != "SUCCESS") continue;
      const json& a = r["results"][0]["response"];
      EXPECT_EQ(a["domain"], "https://postfiles.fixture.test");
      EXPECT_EQ(a["fileName"], name);
      EXPECT_EQ(a["fileSize"], bytes.size());
      EXPECT_EQ(a["width"], 800);
      EXPECT_EQ(a["height"], 600);
      const std::string url = a["url"];
      EXPECT_TRUE(url.starts_with("/MjAyNjEy/")) << url;
      // The name is percent-encoded as UTF-8 in the address, 사 as EC 82 AC, 진 as EC A7 84 and the
      // space as %20, while fileName above keeps it plain. Comparing with a std::string compares
      // characters, not pointers.
      EXPECT_TRUE(
          url.ends_with(name == std::string("b.png") ? "/b.png" : "/%EC%82%AC%EC%A7%84%201.jpg"))
          << url;
      // rfind() finds the last slash and the substring keeps it, so path is the address without
      // its file name and without a trailing slash.
      EXPECT_EQ(a["path"].get<std::string>() + url.substr(url.rfind('/')), url);
    }
    if (std::string_view(c.code) != "SUCCESS") {
      // Lets records already under way arrive first, so the zero below means that none was made.
      flush_records(f);
      EXPECT_EQ(site.count("editor_upload"), 0);
      continue;
    }
    ASSERT_TRUE(site.wait_for_records("editor_upload", 2, 5000ms));
    const json uploads = data_of("editor_upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0], (json{{"name", "사진 1.jpg"},
                                {"size", big.size()},
                                {"type", "image/jpeg"},
                                {"sha256", sha256_hex(big)},
                                {"via", "service"}}));
    EXPECT_EQ(uploads[1]["sha256"], sha256_hex(small));
  }
}

TEST_F(StandInEditor, PasteIntoTheInputFrameIsTakenOrIgnoredWithoutTheGlobal) {
  const std::string html =
      "<h2>소제목</h2><p><br></p><p>첫 <strong>문단</strong></p><p><br></p><ul><li>하나</li>"
      "<li>둘</li></ul><p><br></p><blockquote><p>인용</p></blockquote>"
      "<table><tbody><tr><td>가</td><td>나</td></tr></tbody></table>";
  // The same content with the tags dropped and nothing put between the blocks. The paragraphs
  // expected below therefore cannot be rebuilt from this text and must come from the HTML.
  const std::string plain = "소제목첫 문단하나둘인용가나";
  // dispatchEvent() returns false when a handler has called preventDefault(), which works only on
  // a cancelable event. That result tells a paste that was taken from one that was ignored.
  constexpr const char* kPaste =
      "(html, text) => { const data = new DataTransfer(); data.setData('text/html', html);"
      " data.setData('text/plain', text);"
      " return document.body.dispatchEvent(new ClipboardEvent('paste',"
      " {clipboardData: data, bubbles: true, cancelable: true})); }";
  for (const std::string mode : {"handled", "ignored"}) {
    SCOPED_TRACE(mode);
    site.reset();
    site.set_knob("editor", "no_global");
    site.set_knob("paste", mode);
    // with_editor() would wait in vain here, as there is no global to look for; the input frame
    // showing up is the signal instead.
    const Frame f = open_write_shell();
    const Frame input = page().wait_for_frame("input_buffer", true);
    EXPECT_EQ(input.parent_id(), f.id());
    EXPECT_EQ(f.evaluate("() => typeof SmartEditor"), "undefined");
    // The empty title and one empty body paragraph, the base for the count after the paste.
    EXPECT_EQ(count(f, ".se-text-paragraph"), 2);

    const bool not_cancelled = input.evaluate(kPaste, json::array({html, plain})).get<bool>();
    EXPECT_EQ(not_cancelled, mode == "ignored");
    if (mode == "handled") {
      // One text component right after the title, a paragraph per block, the heading marked.
      EXPECT_EQ(
          f.evaluate(kTexts,
                     json::array({".se-content > .se-component:nth-child(2) .se-text-paragraph"})),
          json::array({"소제목", "", "첫 문단", "", "하나", "둘", "", "인용", "가 나"}));
      EXPECT_EQ(f.evaluate(kTexts, json::array({".se-text-paragraph-heading"})),
                json::array({"소제목"}));
      // The 2 paragraphs from before plus the 9 pasted: nothing was replaced.
      EXPECT_EQ(count(f, ".se-text-paragraph"), 11);
    } else {
      EXPECT_EQ(count(f, ".se-text-paragraph"), 2);
    }
    ASSERT_TRUE(site.wait_for_records("editor_paste", 1, 5000ms));
    // An ignored paste is recorded as well, with handled false, so both modes prove that the event
    // arrived with both formats intact.
    EXPECT_EQ(data_of("editor_paste")[0],
              (json{{"handled", mode == "handled"}, {"html", html}, {"text", plain}}));
  }
}

TEST_F(StandInEditor, ContinueWritingDialogBlocksTheCaretUntilCancelledThenTheCaretBlinks) {
  site.set_knob("overlay", "on");
  site.set_knob("beforeunload", "on");
  const Frame f = with_editor(open_postwrite());
  const Frame input = page().wait_for_frame("input_buffer", true);
  auto caret_shown = [&] { return count(f, ".se-caret-blinking") == 1; };
  // Clicks at raw coordinates and not through a locator, so whatever lies on top receives the
  // click, as with a real mouse. The box is relative to the editor's own document, which on this
  // address is the top one, so it needs no frame offset.
  auto click_last_paragraph = [&] {
    const json box = f.evaluate(
        "() => { const all = document.querySelectorAll('.se-text-paragraph');"
        " const r = all[all.length - 1].getBoundingClientRect();"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; }");
    page().mouse_click(box["x"].get<double>(), box["y"].get<double>());
  };

  // The hidden template comes first; only the second copy is on screen.
  for (const char* text : {"text=작성 중인 글이 있습니다.", "text=취소"}) {
    EXPECT_EQ(f.locator(text).count(), 2) << text;
    EXPECT_FALSE(f.locator(text).first().is_visible()) << text;
    EXPECT_TRUE(f.locator(text).nth(1).is_visible()) << text;
  }
  EXPECT_GE(f.locator("text=도움말").count(), 1);
  // The help text is in the document but not on screen: count() finds it, while waiting for hidden
  // succeeds.
  f.locator("text=도움말").wait_for(ElementState::hidden, 1000ms);

  click_last_paragraph();
  input.evaluate("() => document.body.focus()");
  EXPECT_FALSE(caret_shown()) << "the dialog takes every click and the focus";

  // The scope leaves out the hidden template, which a bare text=취소 would match first.
  f.locator(".se-popup-dim >> text=취소").click();
  ASSERT_TRUE(site.wait_for_records("overlay_dismissed", 1, 5000ms));
  EXPECT_EQ(data_of("overlay_dismissed")[0], (json{{"id", "continue-writing"}}));
  // Down from 2 to 1: the copy on screen is removed and the template stays.
  EXPECT_EQ(f.locator("text=작성 중인 글이 있습니다.").count(), 1);

  click_last_paragraph();
  EXPECT_TRUE(caret_shown());
  // The caret has to be seen going off and then coming on again; a caret that merely stayed on, or
  // vanished for good, fails one of the two polls.
  EXPECT_TRUE(eventually([&] { return !caret_shown(); }, 2000ms)) << "it blinks";
  EXPECT_TRUE(eventually(caret_shown, 2000ms));

  // Chromium raises this prompt only on a page the user has interacted with, and the mouse clicks
  // above count as that.
  page().navigate(site.url("/blank.html"));
  const auto dialogs = page().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].type, "beforeunload");
}

TEST_F(StandInEditor, TheInputFrameTakingFocusShowsTheCaretUnlessItNeverShows) {
  for (const std::string caret : {"on", "never"}) {
    SCOPED_TRACE(caret);
    site.set_knob("caret", caret);
    const Frame f = with_editor(open_write_shell());
    const Frame input = page().wait_for_frame("input_buffer", true);
    if (caret == "on") {
      // Focus alone is enough to bring up the caret, without any click in the editor. It may take
      // a moment, hence the poll.
      input.evaluate("() => document.body.focus()");
      EXPECT_TRUE(eventually([&] { return count(f, ".se-caret-blinking") == 1; }, 2000ms));
      continue;
    }
    // With the caret set to never, each way of getting one is tried: a click in a paragraph, a
    // forced click on the content area, and focus in the input frame.
    f.locator(".se-text-paragraph").last().click();
    f.locator(".se-content").click({.force = true});
    input.evaluate("() => document.body.focus()");
    EXPECT_EQ(count(f, ".se-caret-blinking"), 0);
    // The page looks for the focus every 100 ms; give it a few rounds.
    std::this_thread::sleep_for(300ms);
    // Looked at again after about three of those rounds, so a caret that only comes late is caught
    // too.
    EXPECT_EQ(count(f, ".se-caret-blinking"), 0);
  }
}

TEST_F(StandInEditor, ImageButtonPlacesTheChosenPhotoAfterTheCaretParagraphNeverInTheTitle) {
  const Frame f = with_editor(open_postwrite());
  // Gives four paragraphs with known positions: the title at 0, then 하나, 둘 and 셋 at 1 to 3. The
  // caret script and the recorded position both count this way.
  ASSERT_EQ(f.evaluate(kSetDocument,
                       json::array({document_of(json::array(
                           {title("제목"), text(json::array({paragraph({"하나"}), paragraph({"둘"}),
                                                             paragraph({"셋"})}))}))})),
            (json{{"answer", true}}));
  const std::string bytes(4321, 'j');
  const auto photo = files.write("바다 사진.jpg", bytes);
  const Locator button = f.locator("button.se-image-toolbar-button");

  f.evaluate(kCaretAtEnd, json::array({0}));
  // No chooser may open while the caret is in the title, so running out of the 500 ms is the
  // success here.
  EXPECT_THROW(page().wait_for_file_chooser([&] { button.click(); }, 500ms), TimeoutError)
      << "the button does not open in the title";

  f.evaluate(kCaretAtEnd, json::array({2}));
  page().press("End");
  // The click is passed in as a callback so that the wait is already in place when the chooser
  // opens.
  page().wait_for_file_chooser([&] { button.click(); }).set_files({photo});
  ASSERT_TRUE(site.wait_for_records("editor_upload", 1, 5000ms));
  // The after field is the index of the caret's paragraph among all paragraphs, title included: 2
  // stands for 둘.
  EXPECT_EQ(data_of("editor_upload")[0], (json{{"name", "바다 사진.jpg"},
                                               {"size", bytes.size()},
                                               {"type", "image/jpeg"},
                                               {"sha256", sha256_hex(bytes)},
                                               {"via", "button"},
                                               {"after", 2}}));

  // The text component is split at the caret; the photo brings its empty caption paragraph.
  EXPECT_EQ(f.evaluate(kTexts, json::array({".se-text-paragraph"})),
            json::array({"제목", "하나", "둘", "", "셋"}));
  const json comps = f.evaluate(kGetDocument)["document"]["components"];
  std::vector<std::string> types;
  for (const auto& c : comps) types.push_back(c["@ctype"]);
  // One text component has become two, with 하나 and 둘 before the image and 셋 after it.
  EXPECT_EQ(types, (std::vector<std::string>{"documentTitle", "text", "image", "text"}));
  EXPECT_EQ(comps[2]["fileName"], "바다 사진.jpg");
  EXPECT_TRUE(comps[2]["src"].get<std::string>().ends_with("?type=w1"));
  EXPECT_EQ(count(f, ".se-component.se-image"), 1);
}

TEST_F(StandInEditor, VideoLayerUploadsAfterItsBusyTimeAndItsDecoyDoesNothing) {
  const std::string bytes(2048, 'v');
  const auto clip = files.write("여행 영상.mp4", bytes);
  struct Case {
    const char* video;
    bool finishes;
  };
  for (const Case& c : {Case{"ok", true}, Case{"never", false}}) {
    SCOPED_TRACE(c.video);
    site.reset();
    site.set_knob("video", c.video);
    // The busy time is 300 ms, the measure for the longer pause in the case that does not finish.
    site.set_knob("video_ms", "300");
    const Frame f = with_editor(open_postwrite());
    const Locator layer = f.locator("div[class*='nvu_uploader']");
    // The quotes ask for the exact text, so 업로드 완료, which also ends in the done word, does not
    // match. Locators are looked up on each use, so both can be made before the layer is shown.
    const Locator done = f.locator("div[class*='nvu_uploader'] >> text=\"완료\"");
    auto videos = [&] { return count(f, ".se-component.se-video"); };
    EXPECT_FALSE(layer.is_visible());
    f.locator("button.se-video-toolbar-button").click();
    layer.wait_for(ElementState::visible, 5000ms);
    page()
        .wait_for_file_chooser([&] { f.locator("button[class*='nvu_btn_append']").click(); })
        .set_files({clip});
    ASSERT_TRUE(site.wait_for_records("video_upload", 1, 5000ms));
    EXPECT_EQ(data_of("video_upload")[0], (json{{"name", "여행 영상.mp4"}, {"size", 2048}}));
    EXPECT_NE(layer.inner_text().find("업로드 중"), std::string::npos);
    // The title field starts out with the file's name, and the user may overwrite it.
    EXPECT_EQ(f.locator("input[class*='nvu_inp_title']").input_value(), "여행 영상.mp4");

    done.click();
    EXPECT_TRUE(layer.is_visible()) << "done does nothing while busy";
    EXPECT_EQ(videos(), 0);
    if (!c.finishes) {
      // Well past its busy time it is still uploading.
      std::this_thread::sleep_for(600ms);
      EXPECT_NE(layer.inner_text().find("업로드 중"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(
        eventually([&] { return layer.inner_text().find("업로드 중") == std::string::npos; }));

    // Both match the pack's done selector and hold the done word; the list entry comes first.
    EXPECT_EQ(f.locator("button[class*='nvu_btn_submit']").all_inner_texts(),
              (std::vector<std::string>{"업로드 완료", "완료"}));
    // The first match is the decoy. Clicking it leaves a record of its own but keeps the layer
    // open and adds no video.
    f.locator("button[class*='nvu_btn_submit']").first().click();
    EXPECT_TRUE(layer.is_visible());
    // The emoji lies outside the basic plane and takes two UTF-16 units in the page, so the title
    // also shows that such characters come through whole.
    f.locator("input[class*='nvu_inp_title']").fill("바다 😀 제목");
    done.click();
    ASSERT_TRUE(site.wait_for_records("video_done", 1, 5000ms));
    const json rec = data_of("video_done")[0];
    EXPECT_EQ(rec["name"], "여행 영상.mp4");
    EXPECT_EQ(rec["title"], "바다 😀 제목");
    std::vector<std::string> kinds;
    // Lists the records of all kinds in order, so an extra or repeated one between the upload and
    // the finish fails the comparison too.
    for (const auto& r : site.records()) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"video_upload", "video_decoy_click", "video_done"}));

    layer.wait_for(ElementState::hidden, 5000ms);
    EXPECT_EQ(videos(), 1);
    // The new video is the last component, and its vid is the one given in the record, which ties
    // the document to the upload.
    const json last = f.evaluate(kGetDocument)["document"]["components"].back();
    EXPECT_EQ(last["@ctype"], "video");
    EXPECT_EQ(last["vid"], rec["vid"]);
    EXPECT_EQ(last["mediaMeta"], (json{{"title", "바다 😀 제목"}, {"@ctype", "mediaMeta"}}));
  }
}

TEST_F(StandInEditor, EditorJoinsItsPoolLateOrNeverOrHasNoGlobal) {
  // On the write address the editor is in the named frame, and the top document has none.
  site.set_knob("editor_delay_ms", "3000");
  // Opened without with_editor(), because the pool has to be seen while it is still empty.
  Frame f = open_write_shell();
  EXPECT_EQ(page().main_frame().evaluate("() => typeof SmartEditor"), "undefined");
  std::vector<std::string> names;
  // The top document, the editor's frame and the input frame inside it. The names are read only
  // once all three exist, since the indexes below depend on it.
  ASSERT_TRUE(eventually([&] { return page().frames().size() == 3u; }));
  for (const auto& frame : page().frames()) names.push_back(frame.name());
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], "mainFrame");
  EXPECT_TRUE(names[2].starts_with("input_buffer")) << names[2];
  EXPECT_EQ(f.evaluate("() => Object.keys(SmartEditor._editors)"), json::array());
  // The limit is raised to 10 s because the editor joins only after its 3 s delay.
  ASSERT_TRUE(eventually([&] { return has_editor(f); }, 10000ms));
  EXPECT_EQ(f.evaluate("() => Object.keys(SmartEditor._editors)"), json::array({"blogpc001"}));

  // On /postwrite it is the top document's, with no named frame.
  site.set_knob("editor_delay_ms", "0");
  f = with_editor(open_postwrite());
  EXPECT_FALSE(page().frame_by_name("mainFrame"));
  EXPECT_TRUE(page().frame_by_name_prefix("input_buffer"));

  site.set_knob("editor", "never");
  f = open_write_shell();
  // Well past the moment it would have joined.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.evaluate("() => Object.keys(SmartEditor._editors)"), json::array());

  site.set_knob("editor", "no_global");
  f = open_write_shell();
  EXPECT_EQ(f.evaluate("() => typeof SmartEditor"), "undefined");
  // Without the global the editor is still drawn, title and one body paragraph, and its buttons
  // and input frame are there; only access by script is missing.
  EXPECT_EQ(count(f, ".se-main-container > .se-content .se-text-paragraph"), 2);
  EXPECT_EQ(count(f, "button.se-image-toolbar-button"), 1);
  EXPECT_TRUE(page().frame_by_name_prefix("input_buffer"));
}

TEST_F(StandInEditor, TitleLineTakesTypingOverItsOldTextCutsALongTitleAndSavesADraft) {
  // Set once ahead of the loop: knobs outlive reset(), which clears the records of the previous
  // case, so both cases start from the old title.
  site.set_knob("title_old", "옛 제목 그대로");
  struct Case {
    const char* max;
    const char* kept;
  };
  // A limit of 0 means none. With 8 the title is cut after 스시하루 강남점, which is 4 + 1 + 3 = 8
  // characters with the space counted.
  for (const Case& c : {Case{"0", "스시하루 강남점 후기"}, Case{"8", "스시하루 강남점"}}) {
    SCOPED_TRACE(c.max);
    site.reset();
    site.set_knob("title_max", c.max);
    const Frame f = with_editor(open_write_shell());
    const Locator line = f.locator(".se-documentTitle .se-text-paragraph");
    EXPECT_EQ(line.text_content(), "옛 제목 그대로");
    EXPECT_EQ(
        f.evaluate(kGetDocument)["document"]["components"][0]["title"][0]["nodes"][0]["value"],
        "옛 제목 그대로");

    // A triple click selects the whole line, so the typing replaces the old title and does not add
    // to it.
    line.click({.click_count = 3});
    page().type_text("스시하루 강남점 후기");
    EXPECT_EQ(line.text_content(), c.kept);
    // Read before saving, so the draft can be compared with the document as it stood when the
    // button was pressed.
    const json doc = f.evaluate(kGetDocument);
    EXPECT_EQ(doc["document"]["components"][0]["title"][0]["nodes"][0]["value"], c.kept);
    EXPECT_EQ(count(f, ".se-text-paragraph"), 2) << "the body is untouched";

    f.locator("button[class*='save_btn__']").click();
    ASSERT_TRUE(site.wait_for_records("draft_saved", 1, 5000ms));
    EXPECT_EQ(data_of("draft_saved")[0], (json{{"title", c.kept}, {"document", doc}}));
  }
}

TEST_F(StandInEditor, PublishLayerTakesCategoryAndTagsAndItsRadiosFollowTheKnobs) {
  const Frame f = with_editor(open_write_shell());
  const Locator layer = f.locator("div[class*='layer_publish__']");
  EXPECT_FALSE(layer.is_visible());
  f.locator("button[class*='publish_btn__']").click();
  layer.wait_for(ElementState::visible, 5000ms);

  const Locator category = f.locator("button[class*='selectbox_button__']");
  EXPECT_EQ(category.inner_text(), "일상");
  category.click();
  EXPECT_EQ(f.locator("ul[class*='selectbox_list__'] li").all_inner_texts(),
            (std::vector<std::string>{"일상", "카페", "카페 리뷰", "맛집"}));
  // Picked by position because 카페 is also the start of 카페 리뷰; index 2 is the longer of the two.
  f.locator("ul[class*='selectbox_list__'] li").nth(2).click();
  EXPECT_EQ(category.inner_text(), "카페 리뷰");

  const Locator tag_input = f.locator("input[class*='tag_input__']");
  // Each Enter empties the field, but only two tags come of it: the spaces around 강남 are trimmed,
  // and the empty entry commits nothing and uses up no number.
  for (const char* tag : {"맛집", " 강남 ", ""}) {
    tag_input.type(tag);
    tag_input.press("Enter");
    EXPECT_EQ(tag_input.input_value(), "");
  }
  // Gives a wrongly committed empty tag the time to arrive, so the exact lists below would show
  // it.
  flush_records(f);
  EXPECT_EQ(data_of("category_chosen"), json::array({{{"name", "카페 리뷰"}}}));
  EXPECT_EQ(data_of("tag_committed"),
            json::array({{{"tag", "맛집"}, {"n", 1}}, {{"tag", "강남"}, {"n", 2}}}));

  // An ignored click on a category leaves the button as it was.
  site.set_knob("category_click", "ignored");
  const Frame g = with_editor(open_postwrite());
  g.locator("button[class*='publish_btn__']").click();
  g.locator("button[class*='selectbox_button__']").click();
  g.locator("ul[class*='selectbox_list__'] li").nth(1).click();
  EXPECT_EQ(g.locator("button[class*='selectbox_button__']").inner_text(), "일상");
  site.set_knob("category_click", "ok");

  // Six bare radios, four visibilities then now and scheduled, named only by their labels.
  constexpr const char* kRadios =
      "() => Array.from(document.querySelectorAll(\"div[class*='option_open__'] "
      "input[type='radio']\"), (r) => ({checked: r.checked, text: r.textContent,"
      " label: document.querySelector(`label[for=\"${r.id}\"]`).textContent}))";
  struct Case {
    const char* labels;
    const char* radio;
    const char* click;  // a label's text, or "#<id>" for a forced click on the bare input
    int checked;        // the visibility checked afterwards
  };
  // In the swapped rows the labels still read in their usual order, but choosing one of the middle
  // two checks the other: 이웃공개 labels index 1, yet index 2 ends up checked. In the ignored rows
  // the click changes nothing and the preset at index 0 stays.
  const std::vector<Case> cases = {
      {"normal", "ok", "이웃공개", 1},    {"normal", "ok", "#open_private", 3},
      {"swapped", "ok", "이웃공개", 2},   {"swapped", "ok", "#open_mutual", 1},
      {"normal", "ignored", "비공개", 0}, {"normal", "ignored", "#open_private", 0},
  };
  const std::vector<std::string> texts = {"전체공개", "이웃공개", "서로이웃공개",
                                          "비공개",   "현재",     "예약"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.labels) + " " + c.radio + " " + c.click);
    site.set_knob("labels", c.labels);
    site.set_knob("radio", c.radio);
    const Frame h = with_editor(open_postwrite());
    h.locator("button[class*='publish_btn__']").click();
    if (c.click[0] == '#') {
      h.locator(c.click).click({.force = true});
    } else {
      // The quotes are needed: 이웃공개 is also contained in 서로이웃공개, and a loose match could take the
      // wrong label.
      h.locator(std::string("text=\"") + c.click + "\"").click();
    }
    std::vector<bool> want(6, false);
    want[c.checked] = true;
    want[4] = true;  // now stays checked beside any visibility
    // Compares all six radios each round, so a second visibility left checked fails as surely as a
    // missing one. If the time runs out, the last state is printed.
    EXPECT_TRUE(eventually(
        [&] {
          const json radios = h.evaluate(kRadios);
          for (std::size_t i = 0; i < 6; ++i) {
            if (radios[i]["checked"] != want[i] || radios[i]["text"] != "" ||
                radios[i]["label"] != texts[i]) {
              return false;
            }
          }
          return true;
        },
        2000ms))
        << h.evaluate(kRadios).dump();
  }
}

TEST_F(StandInEditor, DatePickerStartsOnTodayGoesAheadOnlySoFarAndFillsTheReadOnlyField) {
  site.set_knob("today", "2026-11-20");
  // Two months past November 2026 is January 2027, the last month the picker shows.
  site.set_knob("calendar_months", "2");
  const Frame f = with_editor(open_postwrite());
  f.locator("button[class*='publish_btn__']").click();
  const Locator date = f.locator("input[class*='input_date__']");
  EXPECT_FALSE(date.is_visible());
  f.locator("text=\"예약\"").click();
  date.wait_for(ElementState::visible, 2000ms);
  EXPECT_EQ(f.evaluate("() => document.querySelector(\"input[class*='input_date__']\").readOnly"),
            true);
  EXPECT_EQ(date.input_value(), "");
  EXPECT_EQ(f.locator("select[class*='hour_option__'] option").count(), 24);
  EXPECT_EQ(f.locator("select[class*='minute_option__'] option").all_inner_texts(),
            (std::vector<std::string>{"00", "10", "20", "30", "40", "50"}));
  EXPECT_EQ(f.locator("select[class*='hour_option__']").select_option("19"), "19");

  date.click();
  // Only days that can be chosen, looked up again on each use, so the same locator follows the
  // picker from month to month.
  const Locator days = f.locator(".ui-datepicker-calendar td:not(.ui-datepicker-unselectable) a");
  auto shown = [&] {
    return f.locator(".ui-datepicker-year").inner_text() + "/" +
           f.locator(".ui-datepicker-month").inner_text();
  };
  // The year and the month are joined by a no-break space, which text_content() keeps; an ordinary
  // space here would not match.
  EXPECT_EQ(f.locator(".ui-datepicker-title").text_content(), "2026\u00a011월");
  const auto first = days.all_inner_texts();
  // From the 20th to the 30th of November, both included: 30 − 20 + 1 = 11.
  ASSERT_EQ(first.size(), 11u) << "past days have no button";
  EXPECT_EQ(first.front(), "20");
  EXPECT_EQ(f.locator(".ui-datepicker-calendar td.ui-datepicker-unselectable a").count(), 0);
  // The third press finds the picker at its last month and must leave it on January.
  for (const char* want : {"2026/12월", "2027/1월", "2027/1월"}) {
    f.locator(".ui-datepicker-next").click();
    EXPECT_EQ(shown(), want);
  }
  const auto january = days.all_inner_texts();
  ASSERT_EQ(january.size(), 31u);
  EXPECT_EQ(january[0], "1");
  EXPECT_EQ(january[9], "10");
  // The whole of January can be chosen, so index 0 is the 1st. In the opening month the same index
  // would have been the 20th.
  days.nth(0).click();
  // The month and the day are padded to two digits, and the field is filled by the picker alone
  // since it takes no typing.
  EXPECT_EQ(date.input_value(), "2027. 01. 01");
  EXPECT_FALSE(f.locator(".ui-datepicker").is_visible());
  ASSERT_TRUE(site.wait_for_records("day_clicked", 1, 5000ms));
  EXPECT_EQ(data_of("day_clicked"), json::array({{{"day", 1}}}));
}

TEST_F(StandInEditor, ConfirmIsCountedStoresThePostAndMovesToTheHomeOrStays) {
  // An older post with the same title, so the new one can be told apart only by its number.
  site.add_blog_post(224000000100, "스시하루 후기", "전체공개");
  site.set_knob("home_delay_ms", "2500");
  const Frame f = with_editor(open_write_shell());
  f.locator(".se-documentTitle .se-text-paragraph").click({.click_count = 3});
  page().type_text("스시하루 후기");
  f.locator("button[class*='publish_btn__']").click();
  f.locator("text=\"비공개\"").click();
  f.locator("button[class*='confirm_btn__']").click();
  // Counted and stored by the time the click is over.
  EXPECT_EQ(site.confirm_presses(), 1);
  const auto posts = site.blog_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].log_no, "224000000500");
  EXPECT_EQ(posts[1].title, "스시하루 후기");
  EXPECT_EQ(posts[1].visibility, "비공개");
  EXPECT_EQ(posts[1].category, "일상");

  const std::string home = site.url("/owner_blog1");
  ASSERT_TRUE(eventually([&] { return page().url() == home; }));
  // The page reaches the blog home by way of this address, and a single hit shows that one press
  // caused one redirect.
  EXPECT_EQ(site.hits("GET", "/PostWriteRedirect.naver"), 1);
  ASSERT_TRUE(site.wait_for_records("confirm_pressed", 1, 5000ms));
  // Publishing at once leaves date empty and the hour and minute at 00; the chosen visibility is
  // the one value here that differs from the layer's defaults.
  EXPECT_EQ(data_of("confirm_pressed")[0], (json{{"n", 1},
                                                 {"title", "스시하루 후기"},
                                                 {"category", "일상"},
                                                 {"tags", json::array()},
                                                 {"visibility", "비공개"},
                                                 {"time", "현재"},
                                                 {"date", ""},
                                                 {"hour", "00"},
                                                 {"minute", "00"}}));

  // The advert comes first with a larger number; the new post shows only after the delay.
  const Locator blocks = page().locator("div[id^='post-view']");
  EXPECT_EQ(blocks.all_attributes("id"),
            (std::vector<std::string>{"post-view224999999999", "post-view224000000100"}));
  // The advert does not mention the post's title, so the highest number on the page is not a sign
  // of the new post.
  EXPECT_EQ(blocks.first().inner_text().find("스시하루"), std::string::npos);
  // The home does not refresh by itself, so each round reloads it. The locator is looked up anew
  // each time, and 8 s leaves room for the 2.5 s delay.
  ASSERT_TRUE(eventually(
      [&] {
        page().reload();
        return blocks.count() == 3;
      },
      8000ms));
  EXPECT_EQ(blocks.all_attributes("id"),
            (std::vector<std::string>{"post-view224999999999", "post-view224000000500",
                                      "post-view224000000100"}));

  const auto post = page().navigate(site.url("/owner_blog1/224000000500"));
  EXPECT_EQ(post.status, 200);
  const std::string meta = page().locator(".blog2_container .se_publishDate").inner_text();
  // Month, day and hour may differ in width: the first two take one or two digits, the time takes
  // two each. The visibility must close the line.
  EXPECT_TRUE(text::Regex(R"(^\d{4}\. \d{1,2}\. \d{1,2}\. \d{2}:\d{2} · 비공개$)").search(meta))
      << meta;
  // The number right after the stored one: an address that merely looks like a post must not
  // answer as one.
  EXPECT_EQ(page().navigate(site.url("/owner_blog1/224000000501")).status, 404);

  // Left open: pressed twice, counted twice, nothing stored, nothing moves.
  site.reset();
  site.set_knob("confirm", "stays");
  const Frame g = with_editor(open_postwrite());
  g.locator("button[class*='publish_btn__']").click();
  // The layer stays open after the first press, so the same button can be pressed again and each
  // press gets its own number.
  for (int i = 0; i < 2; ++i) g.locator("button[class*='confirm_btn__']").click();
  EXPECT_EQ(site.confirm_presses(), 2);
  EXPECT_TRUE(site.blog_posts().empty());
  ASSERT_TRUE(site.wait_for_records("confirm_pressed", 2, 5000ms));
  EXPECT_EQ(data_of("confirm_pressed")[1]["n"], 2);
  EXPECT_TRUE(g.locator("div[class*='layer_publish__']").is_visible());
  EXPECT_EQ(page().url(), site.url("/postwrite"));
}

}  // namespace
}  // namespace vl::browser
