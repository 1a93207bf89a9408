/*
 * Runs the post, gate, citation and folder repositories against a freshly migrated database, under
 * a clock that moves only when a test adds a post. Tests create posts through add_post and
 * verdicts through put_gate, then read them back through the repository functions. Where the API
 * cannot produce a damaged or incomplete row, they write it with direct SQL. Much of the file is
 * about how a gate verdict is tied to the body text it judged, and what becomes of it after an
 * edit.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "migrated_db.hpp"
#include "support/manual_clock.hpp"

namespace vl::db::repo::post_store_test {
namespace {

using namespace std::chrono_literals;

class PostStore : public ::testing::Test {
 protected:
  std::string add_post(const std::string& topic = "주제") {
    // Gives successive posts creation times one minute apart, the first at 09:01. Without it the
    // newest-first expectations would rest on ties.
    clock->advance(1min);
    contract::CreatePostRequest in;
    in.topic = topic;
    return posts::create(db, in).post_id;
  }
  // Records a verdict on the body the post has at this moment, so calls must follow the
  // set_markdown they are meant to judge. A second call for the same post and gate replaces the
  // earlier row.
  void put_gate(const std::string& post_id, GateId gate, bool passed) {
    contract::GateResult r;
    r.gate = gate;
    r.passed = passed;
    r.message = std::string(to_text(gate));
    evidence::record_gate(db, post_id, r);
  }
  std::vector<std::string> listed_ids(const contract::Page<contract::PostSummary>& page) {
    std::vector<std::string> out;
    for (const auto& s : page.items) out.push_back(s.post_id);
    return out;
  }

  // The order of these members matters: the clock exists before scoped installs it, and both come
  // before the migrations run, so that nothing in the database is stamped with real time. The
  // reference db needs migrated to exist.
  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:00:00Z"));
  test::ScopedClock scoped{clock};
  test::MigratedDb migrated;
  Db& db = migrated.db;
};

TEST_F(PostStore, GatesListInGateIdOrderWhateverTheirStoredOrder) {
  const auto id = add_post();
  // Stored as length, facts, banned_terms and expected back as banned_terms, facts, length.
  put_gate(id, GateId::length, true);
  put_gate(id, GateId::facts, false);
  put_gate(id, GateId::banned_terms, false);
  std::vector<std::string> gates;
  for (const auto& g : evidence::list_gates(db, id)) gates.emplace_back(to_text(g.result.gate));
  EXPECT_EQ(gates, (std::vector<std::string>{"banned_terms", "facts", "length"}));
  const auto listed = evidence::list_gates(db, id);
  // put_gate sets neither flag, so the differences between these rows do not come from the caller.
  // banned_terms blocks, facts blocks everything, and length only warns.
  EXPECT_TRUE(listed[0].result.blocking);
  EXPECT_FALSE(listed[0].result.blocks_all);
  EXPECT_TRUE(listed[1].result.blocking);
  EXPECT_TRUE(listed[1].result.blocks_all);
  EXPECT_FALSE(listed[2].result.blocking);
}

TEST_F(PostStore, DamagedHitsCostTheHighlightingNotTheVerdict) {
  const auto id = add_post();
  struct Case {
    const char* label;
    std::optional<std::string> stored;
    std::vector<std::string> hits;
  };
  // A value that is not a JSON array gives an empty list, and in a mixed array just the strings
  // are kept, in their order. The verdict itself must survive in all four cases.
  const Case cases[] = {
      {"no hits column value", std::nullopt, {}},
      {"not JSON", "최고,유일", {}},
      {"an object", R"({"a":"최고"})", {}},
      {"mixed items", R"(["최고", 3, null, ["x"], "유일"])", {"최고", "유일"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // Writes the row afresh, so the damage from the previous case is gone. The size check below
    // also shows that no second row appears.
    put_gate(id, GateId::banned_terms, false);
    db.exec("UPDATE post_gates SET hits = ? WHERE post_id = ?", {tc.stored, id});
    const auto gates = evidence::list_gates(db, id);
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_FALSE(gates[0].result.passed);
    EXPECT_EQ(gates[0].result.hits, tc.hits);
  }
}

TEST_F(PostStore, AVerdictIsCurrentOnlyForTheBodyItJudged) {
  const auto id = add_post();
  posts::set_markdown(db, id, "첫 본문");
  put_gate(id, GateId::length, true);
  contract::GateResult older;
  older.gate = GateId::facts;
  older.passed = true;
  // The explicit body argument makes this a verdict on a text the post does not have, so it is
  // stale from the start even though it was recorded after the edit.
  evidence::record_gate(db, id, older, "그 전 본문");
  put_gate(id, GateId::spelling, true);
  // A row without a body hash cannot show what it judged and therefore counts as not current.
  db.exec("UPDATE post_gates SET body_sha256 = NULL WHERE gate = 'spelling'");

  auto current = [&] {
    std::vector<bool> out;
    for (const auto& g : evidence::list_gates(db, id)) out.push_back(g.current);
    return out;
  };
  // facts, length, spelling: only the row that judged this very body holds.
  EXPECT_EQ(current(), (std::vector<bool>{false, true, false}));
  posts::set_markdown(db, id, "고친 본문");
  EXPECT_EQ(current(), (std::vector<bool>{false, false, false}));
  // A failed verdict on the present body is current too: current says what was judged, not how it
  // turned out.
  put_gate(id, GateId::length, false);
  EXPECT_EQ(current(), (std::vector<bool>{false, true, false}));
}

TEST_F(PostStore, OnlyAVerdictOnTheCurrentBodyLetsAPostOut) {
  struct Case {
    const char* label;
    std::vector<std::pair<GateId, bool>> judged;  // on the first body
    bool edited;
    std::vector<std::pair<GateId, bool>> rejudged;  // on the body the post has now
    std::vector<GateId> flags;
  };
  // Two rules meet here. A failed gate stays flagged until it is judged again, even when the
  // failure belongs to an older body. facts is also flagged when it has no pass on the present
  // body, so a post that was never judged gives {facts}, and a stale length failure gives {length,
  // facts}.
  const std::vector<Case> cases = {
      {"never judged", {}, false, {}, {GateId::facts}},
      {"all passed", {{GateId::length, true}, {GateId::facts, true}}, false, {}, {}},
      {"a warning failed",
       {{GateId::spelling, false}, {GateId::facts, true}},
       false,
       {},
       {GateId::spelling}},
      {"passed on an older body", {{GateId::facts, true}}, true, {}, {GateId::facts}},
      {"an older failure stands after a partial re-check",
       {{GateId::banned_terms, true}, {GateId::facts, false}},
       true,
       {{GateId::banned_terms, true}},
       {GateId::facts}},
      {"an older failure stands while unchecked",
       {{GateId::length, false}},
       true,
       {},
       {GateId::length, GateId::facts}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = add_post();
    posts::set_markdown(db, id, "첫 본문");
    for (const auto& [gate, passed] : c.judged) put_gate(id, gate, passed);
    if (c.edited) posts::set_markdown(db, id, "고친 본문");
    for (const auto& [gate, passed] : c.rejudged) put_gate(id, gate, passed);
    EXPECT_EQ(evidence::release_flags(db, id), c.flags);
    // A post counts as checked when at least one verdict is on its present body. In the partial
    // re-check case banned_terms was judged again after the edit, so checked is true although
    // facts is still flagged.
    EXPECT_EQ(evidence::standing(db, id).checked,
              !c.judged.empty() && (!c.edited || !c.rejudged.empty()));
  }
}

TEST_F(PostStore, ConcurrentSavesNeverShareARevision) {
  const auto id = add_post();
  constexpr int kThreads = 4, kSaves = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      // One connection per thread, so the writers compete through the database file and not inside
      // a shared handle.
      Db own = connect(db.path());
      for (int i = 0; i < kSaves; ++i) {
        // A thread saves the same text 15 times, and each save must still produce its own version.
        posts::set_content(own, id, "제목", "본문 " + std::to_string(t), {"태그"},
                           VersionAuthor::ai);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> revisions;
  for (const auto& v : posts::list_versions(db, id)) revisions.insert(v.revision);
  // 4 threads with 15 saves give 60 distinct revisions. With 1 as the smallest and 60 as the
  // largest, the numbering has no gaps either.
  EXPECT_EQ(revisions.size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_EQ(*revisions.begin(), 1);
  EXPECT_EQ(*revisions.rbegin(), kThreads * kSaves);
}

TEST_F(PostStore, HiddenFoldersTakeTheirPostsOutOfTheListOnly) {
  const auto loose = add_post("폴더 없는 글");
  const auto shown = add_post("보이는 폴더");
  const auto hidden = add_post("숨긴 폴더");
  for (const auto& [post, hide] : {std::pair{shown, false}, std::pair{hidden, true}}) {
    NewFolder f;
    f.keyword = "k";
    // The post id serves as a fingerprint that differs between the two folders.
    f.fingerprint = post;
    const auto folder = folders::insert(db, f);
    folders::link_post(db, folder, post);
    if (hide) {
      ASSERT_TRUE(folders::hide(db, folder));
    }
  }
  // Moves one visible post out of queued, so the status filter below has something to leave out.
  posts::set_status(db, loose, PostStatus::approved);

  struct Case {
    const char* label;
    std::optional<PostStatus> status;
    std::int64_t limit, offset;
    std::vector<std::string> ids;
    std::int64_t total;
  };
  // The hidden post is missing from the total as well as from the items. The total counts matches
  // before paging: limit 1 and offset 1 return only the older post, but the total stays 2.
  const Case cases[] = {
      {"all, newest first", std::nullopt, 50, 0, {shown, loose}, 2},
      {"one page", std::nullopt, 1, 1, {loose}, 2},
      {"one status", PostStatus::queued, 50, 0, {shown}, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    const auto page = posts::list_page(db, tc.status, tc.limit, tc.offset);
    EXPECT_EQ(listed_ids(page), tc.ids);
    EXPECT_EQ(page.total, tc.total);
  }
  // The post itself is untouched by hiding and can still be opened by id.
  EXPECT_TRUE(posts::get_detail(db, hidden));
}

TEST_F(PostStore, StatusMovesOnlyWhereTheMachineAllows) {
  using S = PostStatus;
  struct Case {
    std::vector<S> path;  // from queued
    S to;
    bool moves;
  };
  // Refused moves return false instead of throwing. The table covers the normal path, the direct
  // jump from queued to approved, failure in the middle of the work, and moves that would go
  // backwards or skip ahead.
  const Case cases[] = {
      {{}, S::outlining, true},
      {{}, S::approved, true},  // the folder pipeline
      {{}, S::needs_review, false},
      {{}, S::failed, false},
      {{S::outlining, S::writing}, S::failed, true},
      {{S::outlining, S::writing, S::gating}, S::needs_review, true},
      {{S::outlining, S::writing, S::gating, S::needs_review}, S::approved, true},
      {{S::outlining, S::writing, S::gating, S::needs_review}, S::writing, false},
      {{S::approved}, S::needs_review, false},
      {{S::approved}, S::publishing, false},
      {{S::outlining}, S::outlining, true},  // the error may be refreshed in place
  };
  for (const auto& tc : cases) {
    const auto id = add_post();
    for (const S step : tc.path) ASSERT_TRUE(posts::set_status(db, id, step));
    // Built after the path has been walked, so the trace shows the status the move really starts
    // from.
    SCOPED_TRACE(std::string(to_text(posts::get_status(db, id).value())) + " -> " +
                 std::string(to_text(tc.to)));
    EXPECT_EQ(posts::set_status(db, id, tc.to, "사유"), tc.moves);
    // A refused move must leave the status alone: the last step of the path, or queued when the
    // path is empty.
    EXPECT_EQ(posts::get_status(db, id),
              tc.moves ? tc.to : (tc.path.empty() ? S::queued : tc.path.back()));
  }
}

TEST_F(PostStore, GateConfigIsKeptWithThePostAndReadTolerantly) {
  const auto id = add_post();
  EXPECT_EQ(posts::get_gate_config(db, id), GateConfig{});
  posts::set_gate_config(db, id, {1800, 12});
  EXPECT_EQ(posts::get_gate_config(db, id), (GateConfig{1800, 12}));
  struct Case {
    const char* stored;
    GateConfig read;
  };
  // Fields are judged one by one. The fraction 2000.5 is dropped while photo_count 3 beside it is
  // kept; a negative length and a number given as a string are dropped as well. Text that is not a
  // JSON object reads as an empty config.
  const Case cases[] = {
      {"[]", {}},
      {"not json", {}},
      {R"({"target_length":-5,"photo_count":"12"})", {}},
      {R"({"target_length":2000.5,"photo_count":3})", {std::nullopt, 3}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.stored);
    db.exec("UPDATE posts SET gate_config = ? WHERE id = ?", {tc.stored, id});
    EXPECT_EQ(posts::get_gate_config(db, id), tc.read);
  }
}

TEST_F(PostStore, InputsAndCitationsReadBackAsGiven) {
  contract::CreatePostRequest in;
  in.topic = "겨울철 보일러";
  // Keywords are trimmed and blank ones removed on creation, so three entries become two. The
  // unset document_ids read back as an empty list.
  in.keywords = std::vector<std::string>{" 보일러 ", "", "동파"};
  in.post_type = PostType::technical;
  const auto id = posts::create(db, in).post_id;
  const auto inputs = posts::get_inputs(db, id).value();
  EXPECT_EQ(inputs.keywords, (std::vector<std::string>{"보일러", "동파"}));
  EXPECT_TRUE(inputs.document_ids.empty());
  EXPECT_EQ(inputs.post_type, PostType::technical);

  // Section s2 comes before s1 on purpose: the list must return in the order given, not sorted by
  // section.
  const std::vector<contract::Citation> cited = {{"s2", "chk_b", "doc_1", "문서", "둘"},
                                                 {"s1", "chk_a", "doc_1", "문서", "하나"}};
  EXPECT_EQ(evidence::replace_citations(db, id, cited), 2);
  // The repeat must replace the first set. If it added to it, four rows would be listed below.
  EXPECT_EQ(evidence::replace_citations(db, id, cited), 2);
  const auto listed = evidence::list_citations(db, id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].quote, "둘");
  EXPECT_EQ(listed[1].quote, "하나");
}

TEST_F(PostStore, OtherBodiesSkipBlankOnesNewestFirst) {
  // The declarators run from left to right, so a is the oldest post and b the newest. With self
  // excluded and the white-space body skipped, b and a remain.
  const auto a = add_post(), blank = add_post(), self = add_post(), b = add_post();
  posts::set_markdown(db, a, "가");
  posts::set_markdown(db, blank, " \n\t ");
  posts::set_markdown(db, self, "나");
  posts::set_markdown(db, b, "다");
  std::vector<std::string> ids;
  for (const auto& body : posts::iter_bodies(db, self)) ids.push_back(body.id);
  EXPECT_EQ(ids, (std::vector<std::string>{b, a}));
  EXPECT_EQ(posts::iter_bodies(db, self, 1).size(), 1u);
}

}  // namespace
}  // namespace vl::db::repo::post_store_test
