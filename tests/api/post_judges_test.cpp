// A save against the real gates and a model provider that stalls: the answer must not wait for
// the model judges, and nothing may be approved on a body they have not judged.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/post_checks.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "db/session.hpp"
#include "generate/profiles.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "style/profile_file.hpp"
#include "support/api_server.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api::post_judges_test {
namespace {

using namespace std::chrono_literals;
using test::body_of;
namespace store = db::repo::posts;

// Keeps what a stream writes.
class StreamText final : public SseWriter {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  // The writer claims to be open and accepts every write, so a stream never ends here because its
  // client seems gone.
  bool open() const override { return true; }
  std::string text;
};

// Runs the real GatedPostChecks inside the API server against a fake provider that holds its
// answers. Member order matters: fake comes before gateway, which needs its endpoints, gateway
// before checks, and checks before server, which keeps a pointer to it. Destruction runs the other
// way round.
class SaveJudges : public ::testing::Test {
 protected:
  SaveJudges() { db::configure(db_dir / "vellora.sqlite3"); }
  // The order avoids a hang. answer() first frees any judge still held in the responder; otherwise
  // a shutdown that waits for running work would wait for a call nobody releases. The database is
  // reset only after the background work and the checks have stopped.
  ~SaveJudges() override {
    answer();
    server.background().shutdown(true);
    checks.stop();
    db::reset_for_tests();
  }

  void SetUp() override {
    gateway.keys().set_keys({{"openai", "sk-test-openai-0001"}, {"gemini", "AIzaTestGemini0003"}});
    // Holds every call until answer(), then finds nothing: the judges pass.
    fake.set_responder([this](const test::RecordedRequest& r) {
      {
        // The lock covers only the wait. Once answering_ is true it stays true, so later calls
        // pass straight through.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return answering_; });
      }
      // The two judges expect different reply shapes. A request that mentions "issues" gets an
      // empty issues list, any other an empty unsupported list; an empty list means nothing was
      // found.
      const bool spelling = r.body.dump().find("issues") != std::string::npos;
      const nlohmann::json none = spelling
                                      ? nlohmann::json{{"issues", nlohmann::json::array()}}
                                      : nlohmann::json{{"unsupported", nlohmann::json::array()}};
      return std::optional(test::Outcome::answer(none.dump(), llm::Usage{100, 10}));
    });
    server.start();
  }

  // The flag changes under the mutex, so a responder cannot test it, miss the notification and
  // then sleep on. Calling it twice does no harm, which the destructor relies on after a test has
  // already released the judges.
  void answer() {
    std::lock_guard lock(mutex_);
    answering_ = true;
    cv_.notify_all();
  }

  // Builds a post that is ready for approval without running generation. The citation holds the
  // 6,500원 price that some tests repeat in their edited body, so the number there has a source.
  // The status is written by SQL directly.
  std::string seed_post() {
    auto conn = db::connection();
    contract::CreatePostRequest in;
    in.topic = "성수 카페";
    in.keywords = std::vector<std::string>{"성수"};
    const auto id = store::create(conn, in).post_id;
    store::set_content(conn, id, "성수 카페", "성수 카페에 다녀왔어요.\n", {});
    db::repo::evidence::replace_citations(
        conn, id, {{"place", "place.menu.0", "place:f1", "카페 온실", "라떼 6,500원"}});
    conn.exec("UPDATE posts SET status = 'needs_review' WHERE id = ?", {id});
    return id;
  }

  httplib::Result patch(const std::string& id, const std::string& markdown) {
    return server.client().Patch("/posts/" + id, nlohmann::json{{"markdown", markdown}}.dump(),
                                 "application/json");
  }

  // The post stream, stepped by the test until `needle` shows or `limit` passes.
  std::string stream_until(const std::string& id, std::string_view needle,
                           std::chrono::milliseconds limit) {
    // The request goes to the app in process, so the test owns the stream and decides when it
    // steps. Only the token header is answered; every other header, Last-Event-ID included, reads
    // as absent.
    Request req("GET", "/posts/" + id + "/events", "", {}, [](std::string_view name) {
      if (name == "X-VL-Token") return std::optional<std::string>(test::ApiServer::kToken);
      return std::optional<std::string>();
    });
    Response res = server.app().handle(req);
    StreamText frames;
    // A steady clock bounds the loop. On timeout, or when the stream ends, the text gathered so
    // far is returned, so the caller has to assert on it or on the stored gates.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (frames.text.find(needle) == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      if (!res.stream->step(frames)) break;
      std::this_thread::sleep_for(20ms);
    }
    return frames.text;
  }

  // Lists only verdicts that come from a model judge and are current. A verdict left over from an
  // earlier body is filtered out, so an empty list means the present text is still unjudged.
  std::vector<std::string> judged_gates(const std::string& id) {
    auto conn = db::connection();
    std::vector<std::string> out;
    for (const auto& g : db::repo::evidence::list_gates(conn, id)) {
      if (db::repo::evidence::is_judged_by_model(g.result.gate) && g.current) {
        out.emplace_back(to_text(g.result.gate));
      }
    }
    return out;
  }

  test::LogCapture logs;
  test::TempDir db_dir{"vl-judges-db"};
  test::FakeProvider fake;
  // With env_fallback off, the keys can come only from set_keys in SetUp, not from the machine
  // running the tests.
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  generate::prompts::Library prompts;
  generate::profiles::Library profiles;
  test::TempDir style_dir{"vl-judges-style"};
  style::ProfileFile style{style_dir.path()};
  GatedPostChecks checks{{gateway, prompts, profiles}, style};
  test::ApiServer server{
      {test::ApiServer::kToken, false, false, false}, test::ApiServer::hermetic(), {}, {}, &checks};

 private:
  // Called while gateway is being initialised, so it may touch only members declared above it. It
  // starts the fake first and then asks for its endpoints.
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
  // These three are initialised after the server, which works because the responder that uses them
  // is installed only in SetUp.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answering_ = false;
};

TEST_F(SaveJudges, ASaveAnswersBeforeTheJudgesAndApprovalWaitsForThem) {
  const auto id = seed_post();
  const std::string body = "성수 카페에 다시 다녀왔어요. 라떼는 6,500원이었어요.\n";

  const auto started = std::chrono::steady_clock::now();
  const auto saved = patch(id, body);
  ASSERT_EQ(saved->status, 200) << saved->body;
  // The responder is holding every call and answer() comes later, so a save that waited for the
  // judges could not return in this time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The deterministic gates already judged the new body; the judges have not.
  const auto detail = body_of(saved);
  std::vector<std::string> gates;
  for (const auto& g : detail["gates"]) gates.push_back(g["gate"]);
  // Exactly the five gates that need no model, in name order; spelling and grounding are missing
  // because their calls are held.
  EXPECT_EQ(gates, (std::vector<std::string>{"banned_terms", "duplication", "facts",
                                             "keyword_density", "length"}));
  EXPECT_TRUE(judged_gates(id).empty());
  // Proves that a judge is in mid-call, so the refusal below is tested during judging and not
  // before it began.
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));  // the judges are asking

  auto approval = server.client().Post("/posts/" + id + "/approve");
  EXPECT_EQ(approval->status, 409);
  EXPECT_EQ(body_of(approval)["code"], "posts.checking");
  {
    auto conn = db::connection();
    const auto flags = db::repo::evidence::release_flags(conn, id);
    // Both unjudged gates must count as flags against release, not merely be absent from the list.
    EXPECT_NE(std::find(flags.begin(), flags.end(), db::GateId::spelling), flags.end());
    EXPECT_NE(std::find(flags.begin(), flags.end(), db::GateId::grounding), flags.end());
  }

  answer();
  const auto frames = stream_until(id, "품질 확인", 10s);
  EXPECT_NE(frames.find("\"stage\":\"품질 확인\",\"message\":\"맞춤법과 근거 확인을 마쳤습니다.\""),
            std::string::npos)
      << frames;
  EXPECT_EQ(judged_gates(id), (std::vector<std::string>{"grounding", "spelling"}));
  // The same request that got 409 now passes, with nothing changed but the arrival of the
  // verdicts.
  approval = server.client().Post("/posts/" + id + "/approve");
  EXPECT_EQ(approval->status, 200) << approval->body;
}

TEST_F(SaveJudges, SavesDuringJudgingLeaveOnlyTheNewestBodyToJudge) {
  const auto id = seed_post();
  ASSERT_EQ(patch(id, "첫 번째로 고친 성수 카페 이야기예요.\n")->status, 200);
  // The first body's judges must have begun before the next saves arrive. Otherwise that body
  // could be skipped as outdated and the count of four below would not be fixed.
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));
  // Each save answers at once, though the first save's judges still hold a thread.
  for (const char* body :
       {"두 번째로 고친 성수 카페 이야기예요.\n", "세 번째로 고친 성수 카페 이야기예요.\n"}) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(patch(id, body)->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  answer();
  stream_until(id, "품질 확인", 10s);
  EXPECT_EQ(judged_gates(id), (std::vector<std::string>{"grounding", "spelling"}));
  // Two calls for the first body, paid and kept in the ledger, and two for the last; the middle
  // one was never judged.
  ASSERT_TRUE(fake.wait_for_requests(4, 5s));
  // The wait above shows at least four calls. Stopping the work and the checks lets late calls and
  // ledger writes finish, so the counts below are final: two judges times two bodies.
  server.background().shutdown(true);
  checks.stop();
  EXPECT_EQ(fake.requests().size(), 4u);
  auto conn = db::connection();
  EXPECT_EQ(conn.scalar<std::int64_t>("SELECT count(*) FROM token_usage WHERE post_id = ?", {id}),
            4);
  // The skipped middle body must not leave the post marked as being judged.
  EXPECT_FALSE(db::repo::evidence::standing(conn, id).judging);
  EXPECT_EQ(logs.with_msg("저장 뒤 품질 판정 실패").size(), 0u);
}

TEST_F(SaveJudges, SavesWhoseJudgesArriveOutOfOrderStillJudgeTheNewest) {
  const auto id = seed_post();
  ASSERT_EQ(patch(id, "첫 번째로 고친 성수 카페 이야기예요.\n")->status, 200);
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));
  // Two more saves, whose judging work reaches the queue newest first.
  std::function<void()> second, third;
  {
    auto conn = db::connection();
    store::set_content(conn, id, "성수 카페", "두 번째로 고친 성수 카페 이야기예요.\n", {});
    // run handles the immediate gates now and returns the model work as a function. Holding on to
    // that function lets the test choose the order in which the work starts.
    second = checks.run(conn, id);
    store::set_content(conn, id, "성수 카페", "세 번째로 고친 성수 카페 이야기예요.\n", {});
    third = checks.run(conn, id);
  }
  // The newest body's work goes first, so the older work that follows must neither replace it nor
  // count as the latest.
  third();
  second();
  answer();
  stream_until(id, "품질 확인", 10s);
  EXPECT_EQ(judged_gates(id), (std::vector<std::string>{"grounding", "spelling"}));
  auto conn = db::connection();
  EXPECT_FALSE(db::repo::evidence::standing(conn, id).judging);
}

TEST_F(SaveJudges, ASponsorshipChangeWhileJudgingJudgesTheWholeNewText) {
  const auto id = seed_post();
  {
    // A sponsor can be set only on a post linked to a folder; without this link the PUT below
    // would be refused with 409.
    auto conn = db::connection();
    db::repo::NewFolder f;
    f.keyword = "성수 카페";
    f.fingerprint = id;
    db::repo::folders::link_post(conn, db::repo::folders::insert(conn, f), id);
  }
  ASSERT_EQ(patch(id, "성수 카페에 다시 다녀왔어요. 라떼는 6,500원이었어요.\n")->status, 200);
  ASSERT_TRUE(fake.wait_for_requests(1, 5s));
  // The sponsor notice changes the body while the judges still hold the previous text, so their
  // verdicts on that text cannot be enough.
  const auto r = server.client().Put(
      "/posts/" + id + "/sponsor",
      nlohmann::json{{"sponsor", {{"name", "카페 온실"}, {"benefits", {"free"}}}}}.dump(),
      "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  // The edit's text is still unjudged, notice or not.
  auto approval = server.client().Post("/posts/" + id + "/approve");
  EXPECT_EQ(body_of(approval)["code"], "posts.checking");
  answer();
  stream_until(id, "품질 확인", 10s);
  // Both verdicts must be current for the text with the notice in it, not just for the edit that
  // came before.
  EXPECT_EQ(judged_gates(id), (std::vector<std::string>{"grounding", "spelling"}));
}

}  // namespace
}  // namespace vl::api::post_judges_test
