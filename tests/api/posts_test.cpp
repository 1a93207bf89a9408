/*
 * Drives the post routes over HTTP against a temporary database: creating, editing, sponsorship,
 * approval, listing and the event stream. The fixture seeds posts, folders and gate verdicts
 * directly through the repositories, sends a request, then checks both the answer and what was
 * stored. Quality checks and generation are replaced by recorders handed to the server, so a test
 * sees that they were called without any model running. Verdicts belong to the body they were
 * recorded on, so tests must record gates after setting the content they are meant to cover.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/repo/events.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "db/session.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/post_progress.hpp"
#include "llm/keys.hpp"
#include "support/api_server.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api::posts_api_test {
namespace {

using test::body_of;
namespace store = db::repo::posts;
namespace sponsor = generate::form::sponsor;

// Stands in for the quality gates: notes each call and fails when told to.
class RecordingChecks final : public PostChecks {
 public:
  // The call is noted before the throw, so a failing check still shows up in calls(). The empty
  // function returned on success means that no model judging is left to run later.
  std::function<void()> run(db::Db&, const std::string& post_id) override {
    note("run " + post_id);
    if (fail) throw EngineError("gates.judge_failed", "판정 실패", 502);
    return {};
  }
  void recheck_sponsor(db::Db&, const std::string& post_id) override {
    note("recheck_sponsor " + post_id);
  }
  std::vector<std::string> calls() {
    // Server threads add calls while the test thread reads them, so the list is copied out under
    // the lock.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Set by a test before it sends the request whose check should throw.
  bool fail = false;

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Keeps what a stream writes.
class KeptFrames final : public SseWriter {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  bool open() const override { return true; }
  std::string text;
};

// checks and the generated_* members stand before server because the server keeps a pointer to the
// one and a callback that uses the others. They are therefore built before it and destroyed after
// it.
class PostRoutes : public ::testing::Test {
 protected:
  PostRoutes() { db::configure(db_dir / "vellora.sqlite3"); }
  ~PostRoutes() override { db::reset_for_tests(); }
  void SetUp() override { server.start(); }

  // A post written to the review stage, with a body, title and tags.
  std::string seed_post(db::PostStatus status = db::PostStatus::needs_review) {
    // set_content stores the first version, so a test that makes one edit expects two. The status
    // is then written by SQL, which adds no event; the event counts in the approval tests
    // therefore cover only what the route itself emits.
    auto conn = db::connection();
    contract::CreatePostRequest in;
    in.topic = "성수동 카페";
    const auto id = store::create(conn, in).post_id;
    store::set_content(conn, id, "제목", "첫 문단입니다.\n\n둘째 문단입니다.", {"카페", "성수"});
    conn.exec("UPDATE posts SET status = ? WHERE id = ?", {to_text(status), id});
    return id;
  }
  std::string link_folder(const std::string& post_id,
                          const std::optional<contract::SponsorInfo>& info = std::nullopt) {
    // The post id doubles as the fingerprint, so folders made for different posts differ. Without
    // info the folder exists but has no sponsor, which is what the tests that switch sponsorship
    // on start from.
    auto conn = db::connection();
    db::repo::NewFolder f;
    f.keyword = "성수동 카페";
    f.fingerprint = post_id;
    f.sponsor = info;
    const auto folder = db::repo::folders::insert(conn, f);
    db::repo::folders::link_post(conn, folder, post_id);
    return folder;
  }
  void gate(const std::string& post_id, db::GateId id, bool passed) {
    // Records a verdict for the body as it stands now; a later edit makes it outdated. The message
    // is the gate's label plus a pass or fail word, and the approval test expects that text back
    // in the answer.
    auto conn = db::connection();
    contract::GateResult r;
    r.gate = id;
    r.passed = passed;
    r.message = std::string(contract::gate_label(id)) + (passed ? " 통과" : " 실패");
    db::repo::evidence::record_gate(conn, post_id, r);
  }
  // The generation the new-post route scheduled, once it ran.
  std::vector<std::string> wait_generated() {
    // Waits at most five seconds and then returns whatever is there, so a generation that never
    // ran gives an empty list and a failed comparison instead of a hang. The copy is made while
    // the lock is still held.
    std::unique_lock lock(generated_mutex);
    generated_cv.wait_for(lock, std::chrono::seconds(5), [&] { return !generated.empty(); });
    return generated;
  }
  std::vector<db::repo::PostVersionRecord> versions(const std::string& post_id) {
    auto conn = db::connection();
    return store::list_versions(conn, post_id);
  }
  httplib::Result patch(const std::string& post_id, const Json& body) {
    return server.client().Patch("/posts/" + post_id, body.dump(), "application/json");
  }
  // A nullptr argument becomes {"sponsor":null}, the request that switches sponsorship off.
  httplib::Result put_sponsor(const std::string& post_id, const Json& sponsor_body) {
    return server.client().Put("/posts/" + post_id + "/sponsor",
                               Json{{"sponsor", sponsor_body}}.dump(), "application/json");
  }
  // The answer of an in-process request, for streams stepped by the test itself.
  Response call(const std::string& path, std::optional<std::string> last_event_id = {}) {
    // Header lookup is a function: it gives the token, the optional Last-Event-ID and nothing for
    // other names. Handling the request in process leaves the returned stream unstepped until the
    // test steps it.
    Request req("GET", path, "", {}, [last_event_id](std::string_view name) {
      if (name == "X-VL-Token") return std::optional<std::string>(test::ApiServer::kToken);
      if (name == "Last-Event-ID") return last_event_id;
      return std::optional<std::string>();
    });
    return server.app().handle(req);
  }

  test::LogCapture logs;
  test::TempDir db_dir{"vl-posts-db"};
  RecordingChecks checks;
  std::mutex generated_mutex;
  std::condition_variable generated_cv;
  std::vector<std::string> generated;
  test::ApiServer server{{test::ApiServer::kToken, false, false, false},
                         test::ApiServer::hermetic(),
                         {},
                         {},
                         &checks,
                         [this](const std::string& id) {
                           // Takes the place of real generation: it only keeps the id and wakes
                           // wait_generated. It takes the lock because it need not run on the
                           // test's thread.
                           std::lock_guard lock(generated_mutex);
                           generated.push_back(id);
                           generated_cv.notify_all();
                         }};
};

TEST_F(PostRoutes, ANewPostNeedsAWritingKeyThenWaitsQueued) {
  const Json request = {{"topic", "겨울철 보일러 관리"}, {"postType", "technical"}};
  auto refused = server.client().Post("/posts", request.dump(), "application/json");
  // Refused before anything is queued: the event list and the generated ids further down hold only
  // the second request's post.
  EXPECT_EQ(refused->status, 428);
  EXPECT_EQ(body_of(refused)["code"], "llm.missing_key");

  server.gateway().keys().set_keys({{"openai", "sk-test-openai-0001"}});
  auto r = server.client().Post("/posts", request.dump(), "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  const auto j = body_of(r);
  const std::string id = j["postId"];
  EXPECT_EQ(id.substr(0, 4), "pos_");
  EXPECT_EQ(j["status"], "queued");
  EXPECT_EQ(j["postType"], "technical");
  EXPECT_EQ(j["costUsd"], 0.0);
  auto conn = db::connection();
  const auto events = db::repo::events::list_since(conn, db::EventEntity::post, id);
  // The new post has exactly one stored event, with the topic as its message, so a stream opened
  // later can show the queued state.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "queued");
  EXPECT_EQ(events[0].message, "겨울철 보일러 관리");
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"queued","stage":"대기"})");
  // The scheduled generation must receive the same id that the answer gave to the client.
  EXPECT_EQ(wait_generated(), std::vector<std::string>{id});

  // The key is set by now, so the 422 comes from the topic, which is only spaces.
  auto blank = server.client().Post("/posts", R"({"topic":"  "})", "application/json");
  EXPECT_EQ(blank->status, 422);
}

TEST_F(PostRoutes, EditingOnlyTheTagsKeepsTitleAndBodyAsAHumanVersion) {
  const auto id = seed_post();
  // A null title means the same as no title: leave it alone. The assertions below check that
  // neither the null nor the missing body wiped the stored text.
  auto r = patch(id, {{"tags", {"라떼"}}, {"title", nullptr}});
  ASSERT_EQ(r->status, 200) << r->body;
  const auto j = body_of(r);
  EXPECT_EQ(j["title"], "제목");
  EXPECT_EQ(j["markdown"], "첫 문단입니다.\n\n둘째 문단입니다.");
  EXPECT_EQ(j["tags"], Json::array({"라떼"}));
  const auto saved = versions(id);
  // The seeded content is revision 1 and the edit adds revision 2, marked as human work with its
  // reason.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].revision, 2);
  EXPECT_EQ(saved[1].author, db::VersionAuthor::human);
  EXPECT_EQ(saved[1].reason, "검토 화면 편집");
  EXPECT_EQ(saved[1].tags, std::vector<std::string>{"라떼"});
  // Changing only the tags still runs the checks, and runs them once.
  EXPECT_EQ(checks.calls(), std::vector<std::string>{"run " + id});
}

TEST_F(PostRoutes, APublishedPostIsNotEditedHere) {
  for (const auto status : {db::PostStatus::published, db::PostStatus::publishing}) {
    SCOPED_TRACE(to_text(status));
    const auto id = seed_post(status);
    // The folder is linked so that the sponsor request is refused for the post's status, not for
    // lacking a folder.
    link_folder(id);
    for (const bool edit : {true, false}) {
      SCOPED_TRACE(edit ? "PATCH" : "PUT sponsor");
      const auto r = edit ? patch(id, {{"title", "새 제목"}}) : put_sponsor(id, nullptr);
      EXPECT_EQ(r->status, 409);
      EXPECT_EQ(body_of(r)["code"], "posts.already_published");
    }
    // Still only the seeded version: neither refused request saved anything. The check after the
    // loop shows that no gates ran either.
    EXPECT_EQ(versions(id).size(), 1u);
  }
  EXPECT_TRUE(checks.calls().empty());
}

TEST_F(PostRoutes, AnEditWaitsForAnUnfinishedPublishJob) {
  const auto id = seed_post(db::PostStatus::approved);
  link_folder(id);
  auto conn = db::connection();
  for (const char* status : {"queued", "submitting", "failed"}) {
    SCOPED_TRACE(status);
    // Each round inserts the same job id, so the previous row has to go first.
    conn.exec("DELETE FROM publish_jobs");
    conn.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, tags, "
        "created_at) VALUES ('job_1', ?, 'naver', 'publish', ?, 'private', '[]', "
        "'2026-03-01T09:00:00.000+00:00')",
        {id, std::string(status)});
    // A failed job no longer holds the post, so both edits pass with 200; queued and submitting
    // jobs make both answer 409. The failed case comes last, so only the final round changes the
    // post.
    const bool finished = std::string_view(status) == "failed";
    for (const bool edit : {true, false}) {
      SCOPED_TRACE(edit ? "PATCH" : "PUT sponsor");
      const auto r = edit ? patch(id, {{"tags", {"라떼"}}}) : put_sponsor(id, nullptr);
      EXPECT_EQ(r->status, finished ? 200 : 409) << r->body;
      if (!finished) {
        EXPECT_EQ(body_of(r)["code"], "posts.job_running");
      }
    }
  }
}

TEST_F(PostRoutes, AFailedRecheckStillAnswersTheSavedEdit) {
  const auto id = seed_post();
  checks.fail = true;
  auto r = patch(id, {{"markdown", "고친 본문"}});
  // The save and the check are separate steps: the check throws a 502 error, yet the edit is
  // stored and answered with 200.
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["markdown"], "고친 본문");
  const auto lines = logs.with_msg("저장 뒤 게이트 재검사 실패");
  // The failure is not lost: one log line names the post and carries the error's own code.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["postId"], id);
  EXPECT_EQ(lines[0]["code"], "gates.judge_failed");
}

TEST_F(PostRoutes, TheBodyFieldCannotTakeTheSponsorNoticeOut) {
  const contract::SponsorInfo info{
      "성수 로스터리", {contract::SponsorBenefit::free}, "", {}, false, true};
  const auto id = seed_post();
  link_folder(id, info);
  auto r = patch(id, {{"markdown", "알림 없는 본문"}});
  ASSERT_EQ(r->status, 200) << r->body;
  // The expected text is built with the same helper, so the test holds whatever wording the notice
  // has. The route must put the notice back into a body sent without it.
  EXPECT_EQ(body_of(r)["markdown"], sponsor::ensure("알림 없는 본문", info));
}

TEST_F(PostRoutes, ApprovalFollowsStatusAndVerification) {
  const std::string unchecked =
      "지금 본문은 아직 품질 확인을 받지 못했습니다. 글을 한 번 더 저장해 확인을 받아 주세요.";
  // The code field has two meanings: the status in the answer when http is 200, the error code
  // otherwise.
  struct Case {
    const char* label;
    db::PostStatus status;
    std::optional<db::GateId> failed;
    int http;
    std::string code;  // or the status answered
    std::string message;
    bool edited = false;  // the body changed after the gates ran
  };
  // The rows show which conditions block. A failed facts gate does, a failed banned_terms gate
  // does not, and a post that is already approved answers 200 again. When the body changed after
  // the gates ran, the answer is posts.unchecked even if facts had failed, so an outdated verdict
  // is reported as missing and not as a failure.
  const Case cases[] = {
      {"already approved", db::PostStatus::approved, std::nullopt, 200, "approved", ""},
      {"queued", db::PostStatus::queued, std::nullopt, 409, "posts.not_reviewable",
       "지금은 올릴 수 없는 상태의 글입니다 (queued). 글 목록에서 다시 확인해 주세요."},
      {"facts failed", db::PostStatus::needs_review, db::GateId::facts, 409,
       "posts.blocked_by_gate", "사실 검증 실패"},
      {"banned terms failed", db::PostStatus::needs_review, db::GateId::banned_terms, 200,
       "approved", ""},
      {"passed on an older body", db::PostStatus::needs_review, std::nullopt, 409,
       "posts.unchecked", unchecked, true},
      {"facts failed on an older body", db::PostStatus::needs_review, db::GateId::facts, 409,
       "posts.unchecked", unchecked, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    const auto id = seed_post(tc.status);
    gate(id, db::GateId::length, true);
    gate(id, db::GateId::facts, true);
    // In the facts rows this is a second verdict for the same gate, after the pass recorded just
    // above; the later one has to count.
    if (tc.failed) gate(id, *tc.failed, false);
    if (tc.edited) {
      auto conn = db::connection();
      // Editing after the gates were recorded is what makes their verdicts outdated, so this step
      // cannot move up.
      store::set_markdown(conn, id, "고친 본문입니다.");
    }
    auto r = server.client().Post("/posts/" + id + "/approve");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.http) << r->body;
    const auto j = body_of(r);
    if (tc.http == 200) {
      EXPECT_EQ(j, (Json{{"postId", id}, {"status", tc.code}}));
    } else {
      EXPECT_EQ(j["code"], tc.code);
      EXPECT_EQ(j["message"], tc.message);
    }
    auto conn = db::connection();
    const auto events = db::repo::events::list_since(conn, db::EventEntity::post, id);
    // Only a real move from needs_review to approved emits an event. The already approved row gets
    // 200 as well but must leave the event list empty, as must every refusal.
    const bool moved = tc.status == db::PostStatus::needs_review && tc.http == 200;
    ASSERT_EQ(events.size(), moved ? 1u : 0u);
    if (moved) {
      EXPECT_EQ(events[0].message, "확인을 마쳤습니다.");
      EXPECT_EQ(events[0].payload.dump(), R"({"status":"approved","stage":"올릴 준비됨"})");
    }
  }
}

TEST_F(PostRoutes, AnEditWhoseRecheckFailedCannotBeApproved) {
  const auto id = seed_post();
  // This pass covers the seeded body only. The edit below replaces that body and its check throws,
  // so no verdict covers the new text.
  gate(id, db::GateId::facts, true);
  checks.fail = true;
  ASSERT_EQ(patch(id, {{"markdown", "고친 본문"}})->status, 200);
  auto r = server.client().Post("/posts/" + id + "/approve");
  EXPECT_EQ(r->status, 409) << r->body;
  EXPECT_EQ(body_of(r)["code"], "posts.unchecked");

  // Once a re-check judges the new body, approval goes through.
  gate(id, db::GateId::facts, true);
  r = server.client().Post("/posts/" + id + "/approve");
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(PostRoutes, SimultaneousApprovalsEmitOneEvent) {
  // Several rounds give the race more chances to show, each on a fresh post.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto id = seed_post();
    gate(id, db::GateId::facts, true);
    std::promise<void> go;
    // A starting signal: a shared future lets all 20 threads wait on one promise, so the requests
    // go out nearly together once it is set.
    auto start = go.get_future().share();
    std::vector<std::future<int>> clicks;
    for (int i = 0; i < 20; ++i) {
      // Capturing by reference works here because every future is collected before the round's
      // variables go out of scope.
      clicks.push_back(std::async(std::launch::async, [&] {
        start.wait();
        return server.client().Post("/posts/" + id + "/approve")->status;
      }));
    }
    go.set_value();
    // Losing the race is not an error: a click that finds the post already approved also answers
    // 200.
    for (auto& c : clicks) EXPECT_EQ(c.get(), 200);
    auto conn = db::connection();
    // Twenty successes but one event, so the change of status and its event must happen for one
    // request only.
    EXPECT_EQ(db::repo::events::list_since(conn, db::EventEntity::post, id).size(), 1u);
  }
}

TEST_F(PostRoutes, SwitchingSponsorshipOffTakesTheNoticeOutEverywhere) {
  const contract::SponsorInfo info{
      "성수 로스터리", {contract::SponsorBenefit::free}, "", {}, true, true};
  const auto id = seed_post();
  link_folder(id, info);
  const std::string plain = "첫 문단입니다.\n\n둘째 문단입니다.";
  {
    auto conn = db::connection();
    // The notice is written into title, body and tags beforehand, so the test can see it leave all
    // three.
    store::set_content(conn, id, sponsor::title("제목", info), sponsor::ensure(plain, info),
                       sponsor::tags({"카페"}, info));
  }
  // Recorded after the content above, so these verdicts belong to the sponsored body.
  gate(id, db::GateId::disclosure, true);
  gate(id, db::GateId::length, true);
  gate(id, db::GateId::banned_terms, true);
  EXPECT_EQ(body_of(server.client().Get("/posts/" + id + "/sponsor"))["sponsor"]["name"],
            "성수 로스터리");

  auto r = put_sponsor(id, nullptr);
  ASSERT_EQ(r->status, 200) << r->body;
  const auto j = body_of(r);
  // Compared with the helper's own round trip instead of the plain text, so any spacing the
  // helpers leave behind does not matter. The next check makes sure the sponsor's name is really
  // gone.
  EXPECT_EQ(j["markdown"], sponsor::remove(sponsor::ensure(plain, info)));
  EXPECT_EQ(j["markdown"].get<std::string>().find("성수 로스터리"), std::string::npos);
  EXPECT_EQ(j["title"], "제목");
  EXPECT_EQ(j["tags"], Json::array({"카페"}));
  std::vector<std::string> gates;
  for (const auto& g : j["gates"]) gates.push_back(g["gate"]);
  // The disclosure verdict goes away with the notice, while the other two stay in place.
  EXPECT_EQ(gates, (std::vector<std::string>{"banned_terms", "length"}));
  // The narrower sponsor check runs here, not the full run that a PATCH starts.
  EXPECT_EQ(checks.calls(), std::vector<std::string>{"recheck_sponsor " + id});
  EXPECT_EQ(versions(id).back().author, db::VersionAuthor::human);
  EXPECT_TRUE(body_of(server.client().Get("/posts/" + id + "/sponsor"))["sponsor"].is_null());

  // This post has no folder to keep a sponsor in, so even switching sponsorship off is refused
  // with 409.
  const auto loose = seed_post();
  auto refused = put_sponsor(loose, nullptr);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(body_of(refused)["code"], "posts.sponsor_unavailable");
}

TEST_F(PostRoutes, SwitchingSponsorshipOnPutsTheNoticeFirst) {
  const auto id = seed_post();
  link_folder(id);
  const Json info = {{"name", "성수 로스터리"}, {"benefits", {"free"}}, {"titlePrefix", true}};
  // A name of one space counts as empty. The request is refused before any check runs, and the
  // valid one below starts from an unchanged post.
  auto blank = put_sponsor(id, {{"name", " "}, {"benefits", {"free"}}});
  EXPECT_EQ(blank->status, 422);
  EXPECT_TRUE(checks.calls().empty());

  auto r = put_sponsor(id, info);
  ASSERT_EQ(r->status, 200) << r->body;
  const auto j = body_of(r);
  // Parsing the same JSON fills omitted fields with the contract's defaults, so the expected
  // title, body and tags use the full sponsor data.
  const auto stored = contract::parse_body<contract::SponsorInfo>(info.dump());
  EXPECT_EQ(j["markdown"], sponsor::ensure("첫 문단입니다.\n\n둘째 문단입니다.", stored));
  EXPECT_EQ(j["title"], sponsor::title("제목", stored));
  EXPECT_EQ(j["tags"], Json(sponsor::tags({"카페", "성수"}, stored)));
  EXPECT_EQ(checks.calls(), std::vector<std::string>{"recheck_sponsor " + id});
  EXPECT_EQ(body_of(server.client().Get("/posts/" + id + "/sponsor"))["sponsor"]["name"],
            "성수 로스터리");
}

TEST_F(PostRoutes, AHiddenFolderHidesItsPostFromTheListOnly) {
  const auto shown = seed_post();
  const auto hidden = seed_post();
  link_folder(shown);
  // Both posts have a folder, so the only difference between them is that this one gets hidden.
  const auto folder = link_folder(hidden);
  {
    auto conn = db::connection();
    ASSERT_TRUE(db::repo::folders::hide(conn, folder));
  }
  const auto list = body_of(server.client().Get("/posts"));
  // The total leaves the hidden post out too, so it agrees with the items shown.
  EXPECT_EQ(list["total"], 1);
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["postId"], shown);
  // Hiding affects the list alone; the post can still be opened by its id.
  EXPECT_EQ(server.client().Get("/posts/" + hidden)->status, 200);
  // A limit of 201 is refused with 422, not quietly lowered.
  EXPECT_EQ(server.client().Get("/posts?limit=201")->status, 422);
}

TEST_F(PostRoutes, UnknownPostsAreNotFoundOnEveryRoute) {
  auto c = server.client();
  const std::string path = "/posts/pos_missing";
  // The bodies are well formed, so a 404 can only come from the unknown id. The events route is
  // included because it must answer with a plain error and not open a stream.
  const std::function<httplib::Result()> requests[] = {
      [&] { return c.Get(path); },
      [&] { return c.Patch(path, "{}", "application/json"); },
      [&] { return c.Get(path + "/sponsor"); },
      [&] { return c.Put(path + "/sponsor", R"({"sponsor":null})", "application/json"); },
      [&] { return c.Post(path + "/approve"); },
      [&] { return c.Get(path + "/events"); },
  };
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    SCOPED_TRACE(i);
    const auto r = requests[i]();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_of(r)["code"], "posts.not_found");
    EXPECT_EQ(body_of(r)["message"], "글을 찾을 수 없습니다.");
  }
}

TEST_F(PostRoutes, AStreamGetsTheTextSinceItsLastPollAndNoPastDelta) {
  const auto id = seed_post(db::PostStatus::writing);
  // Published before the stream is opened, so this text must not appear in it.
  server.deltas().publish(id, "지난 글");
  Response res = call("/posts/" + id + "/events");
  ASSERT_EQ(res.status, 200);
  ASSERT_TRUE(res.stream);
  // Two pieces published between polls must arrive as one delta frame holding "새 문장".
  server.deltas().publish(id, "새 ");
  server.deltas().publish(id, "문장");
  std::int64_t event_id = 0;
  {
    auto conn = db::connection();
    event_id = generate::post_progress::emit(conn, id, db::PostStatus::writing, "본문 집필",
                                             "section_written", std::string("1절"));
  }
  KeptFrames frames;
  ASSERT_TRUE(res.stream->step(frames));
  // The delta frame comes before the stored event and already carries the new stage. Only the
  // progress frame has an id line, because only stored events can be resumed from.
  EXPECT_EQ(frames.text,
            "event: delta\ndata: {\"postId\":\"" + id +
                "\",\"status\":\"writing\",\"stage\":\"본문 집필\",\"message\":null,\"delta\":"
                "\"새 문장\"}\n\n"
                "id: " +
                std::to_string(event_id) + "\nevent: progress\ndata: {\"postId\":\"" + id +
                "\",\"status\":\"writing\",\"stage\":\"본문 집필\",\"message\":\"1절\","
                "\"delta\":null}\n\n");
  KeptFrames quiet;
  // Nothing new has happened, so the step writes nothing, yet it returns true because the stream
  // is still live.
  EXPECT_TRUE(res.stream->step(quiet));
  EXPECT_EQ(quiet.text, "");

  // A reconnecting client resumes the stored events only.
  server.deltas().publish(id, "다음");
  // Resuming from one below event_id makes that event the next one due. The delta published just
  // before must not appear, since it was sent while this stream did not exist.
  Response again = call("/posts/" + id + "/events", std::to_string(event_id - 1));
  KeptFrames resumed;
  ASSERT_TRUE(again.stream->step(resumed));
  EXPECT_EQ(resumed.text.find("event: delta"), std::string::npos);
  EXPECT_NE(resumed.text.find("id: " + std::to_string(event_id) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace vl::api::posts_api_test
