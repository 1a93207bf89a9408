/*
 * Checks what start, publish, hide and rewrite answer for a folder in a given status, and what
 * they leave in its row. The fixture writes a folder, its post and its quality gates into SQLite,
 * sends the command over HTTP, and compares the status code, the JSON and sometimes the stored
 * row. Several tests overlap requests or hold a run's claim, because the rule under test is that
 * one folder has one run at a time. Background work is shut down before the database is reset.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/session.hpp"
#include "support/api_server.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::ApiServer;
using test::body_of;

// Folders are put straight into the tables in the state each case needs.
class FolderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Keeps the setup's log lines out of the test output; the capture ends before the server
      // starts.
      test::LogCapture quiet;
      db::configure(dir / "vellora.sqlite3");
    }
    server.start();
  }
  void TearDown() override {
    server.background().shutdown(true);  // scheduled runs end before the database goes
    db::reset_for_tests();
  }

  // Stores a folder and, unless with_post is false, a post named "pst_" plus the folder id with
  // one passed gate, length. Without a post, post_id is NULL. A null cleared leaves
  // photos_cleared_at NULL, meaning the photos are still there.
  void folder(const std::string& id, const std::string& status, bool with_post = true,
              const char* cleared = nullptr) {
    db::Db c = db::connection();
    const std::string now = "2026-12-01T10:00:00+09:00";
    std::optional<std::string> post;
    if (with_post) {
      post = "pst_" + id;
      c.exec(
          "INSERT INTO posts (id, topic, keywords, document_ids, post_type, created_at, "
          "updated_at) VALUES (?, 't', '[]', '[]', 'case', ?, ?)",
          {*post, now, now});
      // The helper opens a connection of its own, so the post row has to be stored before this
      // call.
      record_gate(*post, db::GateId::length, true);
    }
    c.exec(
        "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
        "unsupported_count, fingerprint, post_id, facts_memo, title, first_seen_at, scanned_at, "
        "updated_at, photos_cleared_at) VALUES (?, ?, ?, '카페', ?, 1, 0, ?, ?, '', '', ?, ?, ?, "
        "?)",
        {id, id, id, status, "fp_" + id, post, now, now, now,
         cleared ? std::optional<std::string>(cleared) : std::nullopt});
  }
  // A verdict on the post's body as it is now.
  void record_gate(const std::string& post_id, db::GateId gate, bool passed) {
    db::Db c = db::connection();
    contract::GateResult r;
    r.gate = gate;
    r.passed = passed;
    r.message = "m";
    db::repo::evidence::record_gate(c, post_id, r);
  }
  // Relies on the "pst_" naming, so the folder must have been made with a post. The gate name must
  // be one from_text knows, since its result is dereferenced unchecked.
  void failed_gate(const std::string& id, const std::string& gate) {
    record_gate("pst_" + id, *from_text<db::GateId>(gate), false);
  }
  // The folder must exist: the row is dereferenced without a check.
  std::string status_of(const std::string& id) {
    db::Db c = db::connection();
    return c.query_one("SELECT status FROM blog_folders WHERE id = ?", {id})
        ->get<std::string>("status");
  }

  // Declared ahead of the server and therefore destroyed after it, so the directory object
  // outlives the server that works on the database inside.
  test::TempDir dir{"vl-folder-commands"};
  // A publish takes a while, as the real one does, so a second click meets the first.
  ApiServer server{{ApiServer::kToken, false, false, false},
                   ApiServer::hermetic(),
                   {},
                   [](db::Db&, const std::string&, const folders::PublishOrder&) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   }};
};

// What one request should answer. For a 200, code is compared with the "status" field and message
// is ignored; otherwise code is the error code, and an empty message leaves the wording unchecked.
struct Expect {
  int status;
  std::string code;  // or the status the folder answers with
  std::string message;
};

// A failed ASSERT here returns from this helper alone; the calling test goes on with its next
// line.
void check(const httplib::Result& r, const Expect& e) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, e.status) << r->body;
  const auto j = body_of(r);
  if (e.status == 200) {
    EXPECT_EQ(j["status"], e.code);
  } else {
    EXPECT_EQ(j["code"], e.code);
    if (!e.message.empty()) {
      EXPECT_EQ(j["message"], e.message);
    }
  }
}

// Shared by start and publish, which refuse a published folder in the same words.
const char* const kDone = "이미 끝난 글감입니다. 다시 쓰려면 [다시 쓰기] 를 눌러주세요.";
// Shared by hide and rewrite, which refuse both working and ready folders with it.
const char* const kBusy = "지금 글을 만드는 중입니다. 끝난 뒤에 치워주세요.";

// A table of command against status. Start is accepted from review, failed and ready; publish from
// review and failed; hide and rewrite from review and published. An accepted start or rewrite
// answers "ready", an accepted publish "working", while hide answers with the status the folder
// already had.
TEST_F(FolderCommands, EachCommandAnswersByTheFolderStatus) {
  struct Case {
    const char* name;
    const char* status;
    const char* method;
    const char* command;  // path after the folder id
    Expect expect;
    // Compared with the stored row for refused commands only; after a 200 the background run may
    // already have moved the status on.
    const char* after;  // the folder's status afterwards
  };
  // The ready folder in the third case has no run holding it, which is why start accepts it. The
  // same status with a live claim is refused in AReadyFolderWithARunUnderWayIsNotStartedTwice.
  const Case cases[] = {
      {"start review", "review", "POST", "/start", {200, "ready", ""}, "ready"},
      {"start failed", "failed", "POST", "/start", {200, "ready", ""}, "ready"},
      {"start ready left by a crash", "ready", "POST", "/start", {200, "ready", ""}, "ready"},
      {"start working",
       "working",
       "POST",
       "/start",
       {409, "folders.not_startable", "이미 글을 만드는 중입니다."},
       "working"},
      {"start published",
       "published",
       "POST",
       "/start",
       {409, "folders.not_startable", kDone},
       "published"},
      {"publish review", "review", "POST", "/publish", {200, "working", ""}, "working"},
      {"publish failed", "failed", "POST", "/publish", {200, "working", ""}, "working"},
      {"publish ready",
       "ready",
       "POST",
       "/publish",
       {409, "folders.not_publishable", "지금 발행할 수 없는 상태입니다."},
       "ready"},
      {"publish working",
       "working",
       "POST",
       "/publish",
       {409, "folders.not_publishable", "아직 글을 만드는 중입니다."},
       "working"},
      {"publish published",
       "published",
       "POST",
       "/publish",
       {409, "folders.not_publishable", kDone},
       "published"},
      {"hide published", "published", "DELETE", "", {200, "published", ""}, "published"},
      {"hide review", "review", "DELETE", "", {200, "review", ""}, "review"},
      {"hide working", "working", "DELETE", "", {409, "folders.busy", kBusy}, "working"},
      {"hide ready", "ready", "DELETE", "", {409, "folders.busy", kBusy}, "ready"},
      {"rewrite published", "published", "POST", "/rewrite", {200, "ready", ""}, "ready"},
      {"rewrite review", "review", "POST", "/rewrite", {200, "ready", ""}, "ready"},
      {"rewrite working", "working", "POST", "/rewrite", {409, "folders.busy", kBusy}, "working"},
      {"rewrite ready", "ready", "POST", "/rewrite", {409, "folders.busy", kBusy}, "ready"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case also gives a fresh directory name, fingerprint and post id, so a run
    // left over from one case does not touch the next one's row.
    const std::string id = "fld_case" + std::to_string(n++);
    folder(id, c.status);
    auto client = server.client();
    const std::string path = "/folders/" + id + c.command;
    // Hide has an empty command, so its DELETE goes to the folder's own path; the others are POSTs
    // with an empty JSON object.
    auto r = std::string(c.method) == "DELETE" ? client.Delete(path)
                                               : client.Post(path, "{}", "application/json");
    check(r, c.expect);
    // A refusal changes nothing (what a started run does afterwards is not this test's).
    if (c.expect.status != 200) {
      EXPECT_EQ(status_of(id), c.after);
    }
  }
}

TEST_F(FolderCommands, UnknownFolderIsNotFoundForEveryCommand) {
  auto client = server.client();
  for (const char* command : {"/start", "/publish", "/rewrite"}) {
    SCOPED_TRACE(command);
    check(client.Post(std::string("/folders/fld_none") + command, "{}", "application/json"),
          {404, "folders.not_found", "글을 찾을 수 없습니다."});
  }
  check(client.Delete("/folders/fld_none"), {404, "folders.not_found", "글을 찾을 수 없습니다."});
}

TEST_F(FolderCommands, AReadyFolderWithARunUnderWayIsNotStartedTwice) {
  folder("fld_run", "ready");
  // Taking the claim by hand stands in for a run in progress. The row says "ready" in both
  // requests below, so the claim alone decides between 409 and 200.
  auto held = server.pipeline().runs().claim("fld_run");
  ASSERT_TRUE(held);
  check(server.client().Post("/folders/fld_run/start", "{}", "application/json"),
        {409, "folders.not_startable", "이미 시작했습니다. 잠시만 기다려주세요."});
  // Gives the claim back, after which the same start is accepted.
  held.reset();
  check(server.client().Post("/folders/fld_run/start", "{}", "application/json"),
        {200, "ready", ""});
}

// Publishing is refused in the answer itself, before the folder moves to working. A failed
// spelling gate blocks a public post but lets a private one through; a failed facts gate blocks
// even a draft. A publish time that is malformed or already past is a 422.
TEST_F(FolderCommands, PublishAppliesTheReleaseRuleBeforeAnswering) {
  struct Case {
    const char* name;
    // Null adds no failed gate, leaving just the passed length gate that folder() records.
    const char* gate;
    const char* body;
    Expect expect;
    const char* after;
    bool edited = false;  // the body changed after the gates ran
  };
  const Case cases[] = {
      {"spelling, public",
       "spelling",
       R"({"visibility":"public"})",
       {409, "folders.gate_blocks_public",
        "품질 확인에 걸려 전체공개로는 올릴 수 없습니다 (맞춤법). 비공개나 임시저장은 됩니다."},
       "review"},
      {"spelling, private",
       "spelling",
       R"({"visibility":"private"})",
       {200, "working", ""},
       "working"},
      {"facts, draft",
       "facts",
       R"({"mode":"draft"})",
       {409, "folders.gate_blocks_all",
        "사실 검증에 걸려 네이버에 올릴 수 없습니다. [열어서 고치기] 나 [다시 쓰기] 로 고쳐 "
        "주세요."},
       "review"},
      {"bad time",
       "spelling",
       R"({"publishAt":"tomorrow"})",
       {422, "request.invalid", ""},
       "review"},
      {"a time already past",
       "spelling",
       R"({"publishAt":"2020-01-01T09:00:00"})",
       {422, "request.invalid", "예약 시간이 이미 지났습니다."},
       "review"},
      {"passed on an older body, draft",
       nullptr,
       R"({"mode":"draft"})",
       {409, "folders.gate_blocks_all",
        "사실 검증에 걸려 네이버에 올릴 수 없습니다. [열어서 고치기] 나 [다시 쓰기] 로 고쳐 "
        "주세요."},
       "review",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "fld_gate" + std::to_string(n++);
    folder(id, "review");
    if (c.gate) failed_gate(id, c.gate);
    if (c.edited) {
      // Changing the text directly leaves the recorded pass attached to the earlier body. The
      // publish is then refused as if facts had failed, even for a draft.
      db::Db conn = db::connection();
      conn.exec("UPDATE posts SET markdown = '고친 본문' WHERE id = ?", {"pst_" + id});
    }
    check(server.client().Post("/folders/" + id + "/publish", c.body, "application/json"),
          c.expect);
    // An accepted publish goes on in the background, so its row is not compared here.
    if (c.expect.status != 200) {
      EXPECT_EQ(status_of(id), c.after);
    }
  }
  // A time without an offset goes out as Korean time.
  folder("fld_kst", "review");
  // The fixture uses the real clock, so the time is set in 2099 to lie ahead whenever the test
  // runs. 18:30 without an offset is stored as 18:30 with +09:00, its digits unshifted.
  check(server.client().Post("/folders/fld_kst/publish",
                             R"({"visibility":"private","publishAt":"2099-08-01T18:30:00"})",
                             "application/json"),
        {200, "working", ""});
  {
    db::Db conn = db::connection();
    EXPECT_EQ(db::repo::folders::get_row(conn, "fld_kst")->publish_at,
              "2099-08-01T18:30:00.000+09:00");
  }

  // With no post there is nothing to judge, and the answer points to writing one first.
  folder("fld_nopost", "review", false);
  check(
      server.client().Post("/folders/fld_nopost/publish", "{}", "application/json"),
      {409, "folders.no_post", "아직 글이 만들어지지 않았습니다. [글 만들기] 를 먼저 눌러주세요."});
}

// Both requests may reach the server in either order, so the test sorts the two codes: the smaller
// must be 200 and the larger 409. Ten rounds give the overlap ten chances to fall differently.
TEST_F(FolderCommands, TwoQuickPublishClicksPublishOnce) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "fld_twice" + std::to_string(round);
    folder(id, "review");
    std::promise<void> go;
    // Both threads wait on this shared future, so set_value lets them go together and not one
    // thread start apart.
    auto gate = go.get_future().share();
    auto click = [&] {
      gate.wait();
      return server.client().Post("/folders/" + id + "/publish", "{}", "application/json")->status;
    };
    auto a = std::async(std::launch::async, click);
    auto b = std::async(std::launch::async, click);
    go.set_value();
    // Waiting for both results here also ends the use of id and gate, which the lambda holds by
    // reference.
    const int sa = a.get(), sb = b.get();
    EXPECT_EQ(std::min(sa, sb), 200);
    EXPECT_EQ(std::max(sa, sb), 409);
  }
}

// Twenty clicks at once, with a run that lasts as the pipeline's does: one run, one 200.
TEST_F(FolderCommands, TwentySimultaneousStartsStartOneRun) {
  // These locals come before the server because its run callback refers to them; being declared
  // first, they are destroyed after it.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  // A second server on the same database, with a run that marks the folder working, waits for
  // release and then marks it failed. The run is still alive while the other clicks are answered.
  test::ApiServer lasting({test::ApiServer::kToken, false, false, false},
                          test::ApiServer::hermetic(), [&](db::Db& db, const std::string& id) {
                            ++runs;
                            db::repo::folders::set_status(db, id, db::FolderStatus::working);
                            released.wait();
                            db::repo::folders::set_status(db, id, db::FolderStatus::failed, "끝");
                          });
  lasting.start();
  // Failed is a status that can be started, so a refusal among the clicks comes from the run
  // already begun.
  folder("fld_twenty", "failed");
  std::promise<void> go;
  const auto gate = go.get_future().share();
  std::vector<std::future<int>> clicks;
  for (int i = 0; i < 20; ++i) {
    // std::launch::async gives every click its own thread; a deferred one would not run until
    // get() was called.
    clicks.push_back(std::async(std::launch::async, [&] {
      gate.wait();
      return lasting.client().Post("/folders/fld_twenty/start")->status;
    }));
  }
  go.set_value();
  int started = 0;
  // All twenty answers are collected before the run is released. Released earlier, it would put
  // the folder back to failed, and a late click could rightly start a second run.
  for (auto& c : clicks) started += c.get() == 200 ? 1 : 0;
  EXPECT_EQ(started, 1);
  release.set_value();
  // Waits for the background work to end, so the counter read next is final.
  lasting.background().shutdown(true);
  EXPECT_EQ(runs.load(), 1);
}

// A publish that fails while storing its outcome must leave no trace: the status stays review, and
// the same request succeeds once the cause is gone, so no claim can have stayed behind.
TEST_F(FolderCommands, APublishWhoseFinishCannotBeStoredLeavesTheFolderAsItWas) {
  folder("fld_finish", "review");
  db::Db c = db::connection();
  // Aborts any update that sets publish_mode on a folder, making that one write fail while the
  // rest of the database keeps working.
  c.exec(
      "CREATE TRIGGER refuse_finish BEFORE UPDATE OF publish_mode ON blog_folders BEGIN SELECT "
      "RAISE(ABORT, 'finish refused'); END");
  {
    // Swallows the log of the failure this block provokes.
    test::LogCapture quiet;
    const auto r = server.client().Post("/folders/fld_finish/publish", "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
  }
  EXPECT_EQ(status_of("fld_finish"), "review");
  c.exec("DROP TRIGGER refuse_finish");
  check(server.client().Post("/folders/fld_finish/publish", "{}", "application/json"),
        {200, "working", ""});
}

TEST_F(FolderCommands, ClearedPhotosCannotBeRewrittenAndHiddenFoldersLeaveTheList) {
  // The fourth argument sets photos_cleared_at. A published folder could otherwise be rewritten,
  // so the refusal comes from the cleared photos.
  folder("fld_cleared", "published", true, "2026-12-02T10:00:00+09:00");
  check(server.client().Post("/folders/fld_cleared/rewrite", "{}", "application/json"),
        {409, "folders.photos_cleared",
         "원본 사진을 정리한 글이라 다시 쓸 수 없습니다. 같은 사진으로 쓰시려면 [새 글] 에서 "
         "사진을 다시 넣어 주세요."});
  EXPECT_EQ(status_of("fld_cleared"), "published");

  folder("fld_hide", "published");
  check(server.client().Delete("/folders/fld_hide"), {200, "published", ""});
  check(server.client().Delete("/folders/fld_hide"), {200, "published", ""});  // again: no change
  const auto list = body_of(server.client().Get("/folders"));
  // A hidden folder keeps its row and its published status; it is just missing from the list.
  for (const auto& f : list["items"]) EXPECT_NE(f["folderId"], "fld_hide");
  db::Db c = db::connection();
  // The second hide answered 200 but recorded no second event.
  EXPECT_EQ(c.query_one("SELECT COUNT(*) AS n FROM events WHERE type = 'folder_hidden'")
                ->get<std::int64_t>("n"),
            1);
}

// Runs the publish step without a server. The folder starts as "working", the state the publish
// route leaves it in, and must end in review with the reason stored in its error column.
TEST_F(FolderCommands, WithoutAPublisherAPublishEndsInReviewSayingSo) {
  folder("fld_nopub", "working");
  // Default-built, so it has no publish function to call.
  folders::Pipeline plain;
  // The call returns a task, and the second pair of parentheses runs it on this thread, so its
  // result can be read on the next line. The claim has to be taken first and passed in.
  plain.publish_in_background(*plain.runs().claim("fld_nopub"), {})();
  EXPECT_EQ(status_of("fld_nopub"), "review");
  // The claim is released even though nothing was published; otherwise the folder could not be
  // tried again.
  EXPECT_FALSE(plain.runs().active("fld_nopub"));
  db::Db c = db::connection();
  EXPECT_EQ(c.query_one("SELECT error FROM blog_folders WHERE id = 'fld_nopub'")
                ->get<std::string>("error"),
            "올리지 못했습니다 (발행 기능이 아직 없습니다). 글은 그대로 있으니 다시 시도할 수 "
            "있습니다.");
}

}  // namespace
}  // namespace vl::api
