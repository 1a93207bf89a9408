// Writing a post into the stand-in blog editor in real Chromium: the document model with its
// reveal, the photo uploads the page proves it received, the paste fallback, the overlays and
// the caret, the video uploader, and a pack that tries to name script.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "browser/browser.hpp"
#include "browser/page.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "editor_browser.hpp"
#include "publish/naver/editor_html.hpp"
#include "publish/naver/editor_model.hpp"
#include "publish/naver/injection.hpp"
#include "publish/naver/video_upload.hpp"
#include "publish/selector_pack.hpp"
#include "support/engine_error.hpp"
#include "support/fixture_site.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::naver {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::filesystem::path shipped_pack_path() {
  return shipped_data_dir() / "selectors" / "naver.v1.json";
}
SelectorPack shipped_pack() {
  return parse(read_file_bytes(shipped_pack_path()), shipped_pack_path());
}

// The highest resident size seen while it lives, against the size when it began.
class RssWatch {
 public:
  // The thread starts in the body, when all members are initialized, because it reads stop_ and
  // peak_ from its first round on.
  RssWatch() : start_(rss()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const long r = rss();
        long p = peak_.load();
        // When the exchange fails, p is loaded with the current peak, so the loop ends as soon as
        // the peak is stored or r is no longer greater.
        while (r > p && !peak_.compare_exchange_weak(p, r)) {
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~RssWatch() { stop(); }
  // May be called twice, by the test and then by the destructor; joinable() makes the second call
  // do nothing. Once it returns, the peak no longer changes.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // In bytes, and never negative, since the peak begins at the starting size and only rises.
  long growth() const { return peak_ - start_; }

 private:
  // Finds the line that starts with "VmRSS:" and skips those six characters; stol passes over the
  // blanks and stops at the unit. The system gives the size in kB, so "VmRSS: 2048 kB" becomes
  // 2048 * 1024 = 2097152. Without such a line the result is 0.
  static long rss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return 0;
  }
  long start_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One site and one browser serve the whole suite, while each test gets its own page, folder, pack
// and timings. A test may therefore change pack and t freely, but what it changes on the site
// stays until the next constructor sets it back.
class Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { editor_ = new test::EditorBrowser(); }
  static void TearDownTestSuite() { delete editor_; }

  // The knobs live on the shared site, so every one that a test may turn is put back to its normal
  // value here, and a test sets only what it wants different. A new knob needs a line in this
  // list, or its value leaks into later tests.
  Injection() : page(editor_->browser->new_page()) {
    for (const auto& [k, v] : std::map<std::string, std::string>{{"editor_delay_ms", "0"},
                                                                 {"editor", "on"},
                                                                 {"setter_refuse", "0"},
                                                                 {"setter_throw", "0"},
                                                                 {"upload", "ok"},
                                                                 {"upload_max", "20971520"},
                                                                 {"paste", "handled"},
                                                                 {"overlay", "off"},
                                                                 {"caret", "on"},
                                                                 {"beforeunload", "off"},
                                                                 {"video", "ok"},
                                                                 {"video_ms", "1500"}}) {
      site().set_knob(k, v);
    }
    // Drops the records of earlier tests, so that counts and indexes start from nothing. The knobs
    // keep their values, which the upload test relies on when it sets one and then resets.
    site().reset();
    // Short limits and pauses keep the suite quick; tests that provoke a time-out shorten the one
    // they need further.
    t.editor_search = 5s;
    t.fixed_fallback = 100ms;
    t.structure_poll = 5s;
    t.image_upload = 20s;
    t.reveal_pause = 0ms;
    t.overlay_settle = 50ms;
    t.video.first_pause = 200ms;
    t.video.busy_every = 200ms;
    t.video.insert_wait = 5s;
  }
  ~Injection() override {
    // The page may already be gone, and an exception that leaves a destructor would end the
    // program.
    try {
      page.close();
    } catch (const std::exception&) {
    }
  }

  static test::FixtureSite& site() { return *editor_->site; }

  // The default address has the editor inside a frame; "/postwrite" has it in the top document.
  void open_write_page(std::string_view path = "/owner_blog1?Redirect=Write") {
    page.navigate(site().origin("main") + std::string(path));
  }

  // Writes a file of pseudo-random bytes, not a real picture. The same seed always gives the same
  // bytes, and different seeds keep the digests of several files apart. The test folder is removed
  // from no other place, so the returned path is good for the length of the test.
  std::filesystem::path photo(const std::string& name, std::size_t bytes, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string data(bytes, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }

  // The HTML and plan of a body, each image resolved to its file in the test folder.
  editor_html::SeDocument planned(std::string_view markdown) {
    auto doc = editor_html::convert(markdown);
    // The Markdown names only the file, so "a.jpg" becomes the path of a.jpg inside this test's
    // folder.
    for (auto& image : doc.images) image.source = (dir.path() / image.source).string();
    return doc;
  }

  // Waits up to 15 seconds for n records, but returns what is there even when fewer came. Callers
  // must check the size before they index into the list.
  std::vector<test::FixtureSite::Record> wait_records(const char* kind, int n) {
    site().wait_for_records(kind, n, 15s);
    return site().records(kind);
  }

  static test::EditorBrowser* editor_;
  browser::Page page;
  test::TempDir dir{"vl-injection"};
  SelectorPack pack = shipped_pack();
  injection::Timings t;
};

test::EditorBrowser* Injection::editor_ = nullptr;

TEST_F(Injection, TheBodyGoesInAsOneDocumentAndAPhotoThatCannotGoUpIsNamed) {
  // Both files exist on disk, so the warning about b.heic below does not come from a file that is
  // absent.
  const auto a = photo("a.jpg", 300 * 1024);
  photo("b.heic", 1000);
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const std::string markdown = "첫 문단\n\n![](a.jpg)\n\n둘째 문단\n\n![](b.heic)\n";
  const auto doc = planned(markdown);
  const auto r = injection::write_body(page, pack, {doc, markdown}, t);
  EXPECT_TRUE(r.accepted);
  // One warning names the photo and a second gives the number of photos left out; the order is
  // part of the check.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"사진 없음: b.heic", "사진 1장이 올라가지 않았다."}));
  EXPECT_EQ(r.images_placed, 1);
  EXPECT_EQ(r.counts.images, 1);

  const auto uploads = wait_records("editor_upload", 1);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].data["name"], "a.jpg");
  // Equal digests show that the page received the file's bytes unchanged.
  EXPECT_EQ(uploads[0].data["sha256"], sha256_hex(read_file_bytes(a)));

  // The last document the editor received: the title it had, then the body in the owner's look.
  const auto sets = site().records("editor_set");
  // Reveal stages also arrive as editor_set records, so only the last one holds the final
  // document; back() needs the list not to be empty.
  ASSERT_FALSE(sets.empty());
  const auto& last = sets.back().data;
  EXPECT_TRUE(last["accepted"].get<bool>());
  const auto& components = last["document"]["document"]["components"];
  EXPECT_EQ(components[0]["@ctype"], "documentTitle");
  EXPECT_EQ(components[1]["@ctype"], "text");
  EXPECT_EQ(components[1]["value"][0]["nodes"][0]["style"]["fontSizeCode"], "fs15");
  EXPECT_EQ(components[2]["@ctype"], "image");
}

TEST_F(Injection, ARefusedRevealStageStillEndsWithTheFullBody) {
  test::LogLines logs;
  // The editor refuses the second document it is given and takes the others.
  site().set_knob("setter_refuse", "2");
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  std::string markdown;
  for (int i = 1; i <= 10; ++i) markdown += "문단 " + std::to_string(i) + "\n\n";
  const auto doc = planned(markdown);
  const auto r = injection::write_body(page, pack, {doc, markdown}, t);
  EXPECT_TRUE(r.accepted);
  const auto sets = wait_records("editor_set", 3);
  // Three documents arrive: a first stage, the refused one at index 1, and the full body. The
  // refusal only leaves a log line, since a stage is for show and the last document is what
  // counts.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_FALSE(sets[1].data["accepted"].get<bool>());
  const auto& full = sets[2].data["document"]["document"]["components"];
  // Ten paragraphs with a blank one between each two.
  EXPECT_EQ(full[1]["value"].size(), 19u);
  EXPECT_TRUE(logs.has("본문 보여주기 중간 단계가 거부됐다"));
}

TEST_F(Injection, AFinalDocumentTheEditorThrowsOnIsAFailureNotASuccess) {
  site().set_knob("setter_throw", "1");
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const std::string markdown = "한 문단\n";
  const auto doc = planned(markdown);
  {
    // A throw inside the editor must surface as an engine error; a normal return with a result
    // would let a caller go on and publish a body that is not there.
    const auto e = test::engine_error([&] {
      injection::write_body(page, pack, {doc, markdown}, t);
    });
    EXPECT_EQ(e.code, "publish.document_model_rejected");
    EXPECT_EQ(e.status_code, 502);
  }
}

TEST_F(Injection, AnEditorThatNeverAppearsNamesTheFramesItSaw) {
  site().set_knob("editor", "never");
  open_write_page();
  {
    const auto e = test::engine_error([&] { injection::editor_frame(page, pack, 1500ms, 300ms); });
    EXPECT_EQ(e.code, "publish.editor_not_ready");
    EXPECT_EQ(e.status_code, 502);
    ASSERT_TRUE(e.detail);
    EXPECT_NE(e.detail->find("mainFrame"), std::string::npos) << *e.detail;
    // The text stands for "no name": the list must mention frames that have none, so that the
    // reader sees all that was searched.
    EXPECT_NE(e.detail->find("(이름없음)"), std::string::npos) << *e.detail;
  }
  // Waiting gives up after its search and a fixed pause, and does not fail.
  t.editor_search = 500ms;
  EXPECT_FALSE(injection::wait_until_ready(page, pack, t));
}

TEST_F(Injection, AnEditorThatAppearsLateIsWaitedFor) {
  // The delay of 1.5 seconds lies well inside the five seconds of t.editor_search.
  site().set_knob("editor_delay_ms", "1500");
  open_write_page();
  EXPECT_TRUE(injection::wait_until_ready(page, pack, t));
  // On the draft path the editor sits in the top document.
  open_write_page("/postwrite");
  EXPECT_TRUE(injection::editor_frame(page, pack, 5s).is_main());
}

TEST_F(Injection, APackThatNamesScriptIsRefusedBeforeAnyScriptRuns) {
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  // One name is a call and the other a dotted path, so neither is a plain identifier.
  for (const char* name : {"alert(1)", "a.b"}) {
    auto json = Json::parse(read_file_bytes(shipped_pack_path()));
    json["mappings"]["editorApi"]["getDocument"] = name;
    // Parsing accepts the changed pack; the refusal has to come from write_body, which is why only
    // that call stands inside engine_error.
    const auto hostile = parse(json.dump(), shipped_pack_path());
    const std::string markdown = "본문\n";
    const auto doc = planned(markdown);
    {
      const auto e = test::engine_error([&] {
        injection::write_body(page, hostile, {doc, markdown}, t);
      });
      EXPECT_EQ(e.code, "publish.selectors_missing") << name;
    }
  }
  // Neither a document nor a paste reached the editor, so the bad name did not simply lead to the
  // fallback.
  EXPECT_EQ(site().count("editor_set"), 0);
  EXPECT_EQ(site().count("editor_paste"), 0);
}

TEST_F(Injection, ThePastePathRunsWithoutTheEditorGlobalAndPlacesPhotosFromTheLast) {
  test::LogLines logs;
  // The editor is there but its global object is not, which rules out the document model and
  // leaves the paste.
  site().set_knob("editor", "no_global");
  photo("a.jpg", 2000, 1);
  photo("b.jpg", 2000, 2);
  photo("c.jpg", 2000, 3);
  open_write_page();
  // a.jpg stands before any text, while b.jpg and c.jpg share one place after the heading. Working
  // from the end of the body means that a photo just put in does not shift the blocks still to be
  // used as targets.
  const std::string markdown =
      "![](a.jpg)\n\n첫 문단\n\n## 소제목\n\n![](b.jpg)\n\n![](c.jpg)\n\n끝\n";
  const auto doc = planned(markdown);
  const auto r = injection::write_body(page, pack, {doc, markdown}, t);
  EXPECT_TRUE(logs.has("documentModel 을 찾지 못해 붙여넣기로 되돌아간다"));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.images_placed, 3);
  EXPECT_EQ(r.counts.images, 3);
  const auto uploads = wait_records("editor_upload", 3);
  ASSERT_EQ(uploads.size(), 3u);
  // The last target first; the two photos after the same block in reverse, so they keep order.
  EXPECT_EQ(uploads[0].data["name"], "c.jpg");
  EXPECT_EQ(uploads[1].data["name"], "b.jpg");
  EXPECT_EQ(uploads[2].data["name"], "a.jpg");
  EXPECT_EQ(uploads[2].data["after"], 1) << "the first body paragraph, after the title's";
  // The text went in with a single paste event; the photos are counted apart as uploads.
  EXPECT_EQ(site().count("editor_paste"), 1);
}

TEST_F(Injection, APasteTheEditorDoesNotTakeIsRefused) {
  site().set_knob("editor", "no_global");
  site().set_knob("paste", "ignored");
  open_write_page();
  const std::string markdown = "본문\n";
  const auto doc = planned(markdown);
  {
    const auto e = test::engine_error([&] {
      injection::write_body(page, pack, {doc, markdown}, t);
    });
    EXPECT_EQ(e.code, "publish.paste_rejected");
    // A page that handles a paste itself cancels the event with preventDefault. An event that
    // comes back uncancelled is therefore taken as a paste nobody used.
    EXPECT_EQ(e.detail, "dispatchEvent 가 preventDefault 를 부르지 않았다");
  }
}

TEST_F(Injection, TheContinueWritingDialogIsClosedThroughItsVisibleCopy) {
  site().set_knob("overlay", "on");
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const std::string markdown = "본문\n";
  const auto doc = planned(markdown);
  const auto r = injection::write_body(page, pack, {doc, markdown}, t);
  // This list is what write_body believes it closed; the record below is the site's own word that
  // the dialog was dismissed, and just once.
  EXPECT_EQ(r.dismissed_overlays, std::vector<std::string>{"continue-writing"});
  EXPECT_EQ(wait_records("overlay_dismissed", 1).size(), 1u);
}

TEST_F(Injection, AnEditorThatNeverShowsACaretIsAFocusFailure) {
  site().set_knob("caret", "never");
  open_write_page();
  // The editor counts as ready even though no caret will show, so the failure belongs to
  // write_body.
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  // The caret will never come, so a short poll saves the wait.
  t.caret_poll = 300ms;
  const std::string markdown = "본문\n";
  const auto doc = planned(markdown);
  {
    const auto e = test::engine_error([&] {
      injection::write_body(page, pack, {doc, markdown}, t);
    });
    EXPECT_EQ(e.code, "publish.editor_focus_failed");
  }
  // Focus is settled before any document is handed over, so a failure leaves the editor's content
  // untouched.
  EXPECT_EQ(site().count("editor_set"), 0);
}

TEST_F(Injection, UploadsTheEditorRefusesAreWarningsNotFailures) {
  // Two ways of failing, one expected outcome: the text is accepted, no photo is placed and the
  // warnings name the file. The trace tells which mode a failed check belongs to.
  for (const char* mode : {"missing", "refuse"}) {
    SCOPED_TRACE(mode);
    site().set_knob("upload", mode);
    // Clears the records of the round before and leaves the mode just set in place.
    site().reset();
    photo("a.jpg", 1000);
    open_write_page();
    ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
    const std::string markdown = "본문\n\n![](a.jpg)\n";
    const auto doc = planned(markdown);
    const auto r = injection::write_body(page, pack, {doc, markdown}, t);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.images_placed, 0);
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"사진 없음: a.jpg", "사진 1장이 올라가지 않았다."}));
  }
  // Over the editor's limit: skipped before a byte goes to the page.
  site().set_knob("upload", "ok");
  // The limit is 5000 bytes and the photo has 6000.
  site().set_knob("upload_max", "5000");
  site().reset();
  photo("big.jpg", 6000);
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  // The uploader is called directly, so its own result can be checked: a skipped photo is simply
  // absent from the list and raises no error.
  const auto uploaded = editor_model::upload_photos(injection::main_frame(page, pack), pack,
                                                    {dir.path() / "big.jpg"}, "center");
  EXPECT_TRUE(uploaded.empty());
  EXPECT_EQ(site().count("editor_upload"), 0);
}

TEST_F(Injection, TwentyLargePhotosEachGoUpOnceInBoundedMemory) {
  std::string markdown;
  std::map<std::string, std::string> digests;
  std::size_t largest = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    // Sizes grow by 100 KiB from 4 MiB, so the last photo, i = 19, has 4194304 + 1945600 = 6139904
    // bytes. That is under the editor's limit of 20971520, so none is skipped for its size.
    const std::size_t bytes = (4u << 20) + static_cast<std::size_t>(i) * (100u << 10);
    largest = std::max(largest, bytes);
    // A seed for each photo makes every digest different, so two photos that were swapped would be
    // noticed.
    digests[name] = sha256_hex(read_file_bytes(photo(name, bytes, 100 + i)));
    markdown += "문단 " + std::to_string(i) + "\n\n![](" + name + ")\n\n";
  }
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const auto doc = planned(markdown);
  // Starts after the files, the digests and the plan are made, so that only the memory used by
  // write_body counts.
  RssWatch watch;
  const auto r = injection::write_body(page, pack, {doc, markdown}, t);
  watch.stop();
  EXPECT_TRUE(r.accepted);
  // front() is evaluated only when the check fails, and then the list has at least one entry.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.images_placed, 20);
  // Twice the largest photo is 12279808 bytes, while all twenty together have 103342080. Holding
  // them all at once would break this limit; holding one or two at a time fits.
  EXPECT_LT(watch.growth(), static_cast<long>(2 * largest)) << "RSS growth " << watch.growth();

  const auto uploads = wait_records("editor_upload", 20);
  ASSERT_EQ(uploads.size(), 20u);
  std::map<std::string, std::string> received;
  // Twenty records that fill a map equal to the twenty expected digests leave no room for a photo
  // sent twice or left out.
  for (const auto& u : uploads) received[u.data["name"]] = u.data["sha256"];
  EXPECT_EQ(received, digests);
  // The editor holds what was built: every photo where the Markdown has it, in its order.
  const auto held = editor_model::read_document(injection::main_frame(page, pack), pack);
  ASSERT_TRUE(held);
  std::vector<std::string> order;
  for (const auto& c : *editor_model::components_of(*held)) {
    if (c["@ctype"] != "image") continue;
    const std::string src = c["src"].get<std::string>();
    // Cuts the file name out of the address, from the last slash before ".jpg" to the end of that
    // ending. In "/x/p7.jpg?y" the ending starts at 5 and the slash is at 2, so 5 + 4 - 2 - 1 = 6
    // characters from index 3 give "p7.jpg".
    const auto name_end = src.find(".jpg");
    order.push_back(
        src.substr(src.rfind('/', name_end) + 1, name_end + 4 - src.rfind('/', name_end) - 1));
  }
  std::vector<std::string> want;
  // Built as a list in the order of the Markdown; the keys of the map above would put p10 before
  // p2.
  for (int i = 0; i < 20; ++i) want.push_back("p" + std::to_string(i) + ".jpg");
  EXPECT_EQ(order, want);
  // The body ends with a photo, so no text block may trail behind it.
  EXPECT_EQ(editor_model::components_of(*held)->back()["@ctype"], "image");
}

TEST_F(Injection, ClipsGoUpInOrderThroughTheUploaderAndTheDecoyIsNeverPressed) {
  const auto a = photo("첫째.mp4", 3000, 1);
  const auto b = photo("b.mp4", 3000, 2);
  const auto c = photo("c.mov", 3000, 3);
  site().set_knob("video_ms", "400");
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const auto frame = injection::main_frame(page, pack);
  // 99 letters and two Korean syllables make 101 characters. The expected title keeps the first
  // 100, so the cut goes by characters and does not split a syllable's bytes.
  const std::string long_title = std::string(99, 'a') + "가나";
  const auto clips = video_upload::upload_videos(
      page, frame, pack, {{a, ""}, {b, long_title}, {c, "  세 번째  "}}, t.video);
  ASSERT_EQ(clips.size(), 3u);
  // A set drops repeats, so three entries mean that each clip was matched to a component of its
  // own and none was counted twice.
  std::set<std::string> vids;
  for (const auto& [path, component] : clips) {
    EXPECT_EQ(component["@ctype"], "video");
    vids.insert(component["vid"].get<std::string>());
  }
  EXPECT_EQ(vids.size(), 3u) << "each found by its new vid";
  const auto done = wait_records("video_done", 3);
  ASSERT_EQ(done.size(), 3u);
  // An empty title falls back to the file name without its ending, and the third title below loses
  // the spaces around it.
  EXPECT_EQ(done[0].data["title"], "첫째");
  EXPECT_EQ(done[1].data["title"], std::string(99, 'a') + "가");
  EXPECT_EQ(done[2].data["title"], "세 번째");
  // The page offers a false button as well, and a single press on it would show here.
  EXPECT_EQ(site().count("video_decoy_click"), 0);
}

TEST_F(Injection, AnUploaderThatNeverFinishesIsATimeoutAndAMissingClipIsNamed) {
  const auto a = photo("a.mp4", 3000);
  site().set_knob("video", "never");
  open_write_page();
  ASSERT_TRUE(injection::wait_until_ready(page, pack, t));
  const auto frame = injection::main_frame(page, pack);
  // The upload never ends, so this limit decides how long the test takes; it replaces the normal
  // wait.
  t.video.upload_wait = 1500ms;
  {
    const auto e =
        test::engine_error([&] { video_upload::upload_one(page, frame, pack, a, "", t.video); });
    EXPECT_EQ(e.code, "publish.video_upload_timeout");
    EXPECT_EQ(e.status_code, 504);
  }
  {
    // This file was never written. The video knob still stands at "never", so getting this error
    // instead of the time-out shows that the file is checked before the wait for the upload.
    const auto e = test::engine_error(
        [&] { video_upload::upload_one(page, frame, pack, dir.path() / "gone.mp4", "", t.video); });
    EXPECT_EQ(e.code, "publish.video_missing");
    EXPECT_EQ(e.status_code, 422);
  }
}

}  // namespace
}  // namespace vl::publish::naver
