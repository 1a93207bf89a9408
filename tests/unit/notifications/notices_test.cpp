// Operator notices: the index rules, which notices apply, mirroring them into the list, and the
// fetch against a loopback release server over https with a certificate made for the test run.
#include "notifications/notices.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "contracts/parse_json.hpp"
#include "notifications/store.hpp"
#include "support/fake_pack_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::notifications::notices {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Holds just id, title and body, so a test that patches the entry changes or adds exactly the
// field it is about.
json notice_entry(const std::string& id, const std::string& title = "점검 안내",
                  const std::string& body = "오늘 밤 점검이 있습니다.") {
  return {{"id", id}, {"title", title}, {"body", body}};
}

// Both inner pairs start with a string, so nlohmann reads the braces as an object with two keys
// rather than as a nested array.
std::string notice_index(std::vector<json> notices, int format = 1) {
  return json{{"format", format}, {"notices", notices}}.dump();
}

// Returns the refusal's message, or an empty string when the index is accepted. No expected
// message below is empty, so an accepted index fails its case. An exception of another type is not
// caught and fails the test.
std::string notice_refusal(const std::string& text) {
  try {
    parse_index_text(text);
  } catch (const NoticeError& e) {
    return e.what();
  }
  return "";
}

TEST(NoticeIndexRules, EachBrokenRuleRefusesTheWholeIndex) {
  std::vector<json> twenty_one;
  // The ids differ, n0 to n20, so the duplicate rule cannot fire and the count, one over 20, is
  // the broken rule.
  for (int i = 0; i < 21; ++i) twenty_one.push_back(notice_entry("n" + std::to_string(i)));
  // Merges the patch into a valid entry: a key already there is replaced, a new one is added. The
  // index then has one notice whose patched field is what gets refused.
  auto with = [](json patch) {
    json n = notice_entry("a");
    n.update(patch);
    return notice_index({n});
  };
  struct Case {
    std::string index;
    std::string message;
  };
  const Case cases[] = {
      {notice_index({notice_entry("a")}, 2), "format 이 1 이 아니다"},
      {R"({"format": "1", "notices": []})", "format 이 1 이 아니다"},
      {R"([1])", "format 이 1 이 아니다"},
      {notice_index(twenty_one), "notices 는 20개까지의 목록이다"},
      {R"({"format": 1, "notices": {}})", "notices 는 20개까지의 목록이다"},
      {R"({"format": 1, "notices": ["a"]})", "공지 하나는 객체여야 한다"},
      {notice_index({notice_entry("a"), notice_entry("a")}), "같은 id 가 두 번 있다"},
      {with({{"id", "a_b"}}), "id 가 틀렸다(영문 · 숫자 · - 만): a_b"},
      {with({{"id", std::string(65, 'a')}}),
       "id 가 틀렸다(영문 · 숫자 · - 만): " + std::string(65, 'a')},
      {with({{"id", 7}}), "id 가 틀렸다(영문 · 숫자 · - 만): 7"},
      {with({{"level", "ok"}}), "level 은 info · warn · error 중 하나: ok"},
      {with({{"title", 3}}), "title 는 글자여야 한다"},
      {with({{"body", nullptr}}), "body 는 글자여야 한다"},
      {with({{"title", std::string(61, 'x')}}), "title 가 60자를 넘는다"},
      {with({{"body", std::string(401, 'x')}}), "body 가 400자를 넘는다"},
      {with({{"body", "자세한 내용은 WWW.example.com 에서"}}),
       "body 에 꺾쇠 · 주소를 넣지 않는다(글자만)"},
      {with({{"body", "HTTPS://x"}}), "body 에 꺾쇠 · 주소를 넣지 않는다(글자만)"},
      {with({{"title", "<b>안내</b>"}}), "title 에 꺾쇠 · 주소를 넣지 않는다(글자만)"},
      {with({{"title", "   "}}), "title 이 비었다"},
      {with({{"editions", "standard"}}), "editions 는 글자 목록이다"},
      {with({{"editions", {"standard", 1}}}), "editions 는 글자 목록이다"},
      {with({{"minVersion", "0.1.x"}}), "minVersion 가 판 번호 모양(0.1.9)이 아니다"},
      {with({{"maxVersion", "1..2"}}), "maxVersion 가 판 번호 모양(0.1.9)이 아니다"},
      {with({{"startsAt", 20260301}}), "startsAt 는 글자여야 한다"},
      {with({{"endsAt", "내일"}}), "endsAt 가 날짜 모양이 아니다: 내일"},
      {"{\"format\": 1", "JSON 이 아니다: "},
  };
  for (const auto& c : cases) {
    const auto got = notice_refusal(c.index);
    // Compares the start of the message because the last case, the unparsable one, goes on with
    // detail from the parser after the colon.
    EXPECT_TRUE(got.starts_with(c.message)) << c.index << "\n got: " << got;
  }
}

TEST(NoticeIndexRules, DefaultsTrimmingAndRevokedItems) {
  // A format of 1.0 passes because it is numerically 1, whereas the string "1" is refused in the
  // test above. A null editions list reads as absent, an unknown key is ignored, and revoked items
  // that are not strings are skipped instead of refusing the index.
  const auto index = parse_index_text(R"({"format": 1.0, "notices": [
      {"id": "Spring-2026", "title": "  봄 안내 ", "editions": null, "extra": true,
       "minVersion": "0.1.9", "startsAt": "2026-03-01T00:00:00+09:00"}],
      "revoked": ["old-1", 5, null, "old-2"]})");
  ASSERT_EQ(index.notices.size(), 1u);
  const auto& n = index.notices[0];
  EXPECT_EQ(n.level, db::NotificationLevel::info);
  EXPECT_EQ(n.title, "봄 안내");
  EXPECT_EQ(n.body, "");
  EXPECT_TRUE(n.editions.empty());
  EXPECT_EQ(n.min_version, "0.1.9");
  EXPECT_EQ(n.max_version, "");
  EXPECT_EQ(index.revoked, (std::vector<std::string>{"old-1", "old-2"}));
  // A missing notices key means an empty list; it is a value of the wrong type that gets refused.
  EXPECT_TRUE(parse_index_text(R"({"format": 1})").notices.empty());
  // Counted in characters, not bytes.
  std::string sixty;
  // One syllable takes three bytes in UTF-8, so this title is 180 bytes long but exactly 60
  // characters, the most a title may have.
  for (int i = 0; i < 60; ++i) sixty += "가";
  EXPECT_EQ(parse_index_text(notice_index({notice_entry("a", sixty)})).notices[0].title, sixty);
}

TEST(NoticeApplies, EditionVersionAndTimeWindow) {
  const SysTime now = test::at_utc("2026-03-01T00:00:00Z");
  struct Case {
    json patch;
    bool applies;
  };
  const Case cases[] = {
      {json::object(), true},
      {{{"editions", {"standard", "pro"}}}, true},
      {{{"editions", {"pro"}}}, false},
      {{{"minVersion", "0.1.9"}}, true},  // 27 > 9 as numbers
      {{{"minVersion", "0.1.28"}}, false},
      {{{"minVersion", "0.1.27"}, {"maxVersion", "0.1.27"}}, true},
      {{{"maxVersion", "0.1"}}, false},  // 0.1 is a prefix, so smaller
      {{{"minVersion", "0.1.27.0"}}, false},
      {{{"maxVersion", "00.01.0027"}}, true},
      {{{"minVersion", "0.1.99999999999999999999999"}}, false},
      {{{"startsAt", "2026-03-01T00:00:00Z"}}, true},
      {{{"startsAt", "2026-03-01T00:00:00.001"}}, false},  // no offset: UTC
      {{{"endsAt", "2026-03-01T00:00:00+00:00"}}, false},
      {{{"endsAt", "2026-03-01T09:00:00.001+09:00"}}, true},
      {{{"endsAt", "2026-03-01T08:59:59+09:00"}}, false},
      {{{"startsAt", "2026-03-01T08:00:00+09:00"}, {"endsAt", "2026-03-02"}}, true},
  };
  for (const auto& c : cases) {
    json raw = notice_entry("a");
    // An empty patch leaves the entry without conditions, which is why the first case applies.
    raw.update(c.patch);
    const auto n = parse_notice(*contract::parse_json(raw.dump()));
    EXPECT_EQ(applies(n, "standard", "0.1.27", now), c.applies) << c.patch.dump();
  }
}

// Runs the mirroring step on hand-made notices, without an index or a server, so the tests can
// look at which rows it adds, overwrites and removes.
class NoticeMirror : public ::testing::Test {
 protected:
  Notice notice(const std::string& id, const std::string& title, const std::string& body = "") {
    Notice n;
    n.id = id;
    n.title = title;
    n.body = body;
    return n;
  }
  // Edition, version and time are fixed, so the outcome depends on the two lists alone. The
  // returned number counts the notices that apply, including those whose row did not change.
  std::int64_t mirror(const std::vector<Notice>& notices,
                      const std::vector<std::string>& revoked = {}) {
    return apply(db, notices, revoked, "standard", "0.1.27", test::at_utc("2026-03-01T00:00:00Z"));
  }
  // Keyed by title, so the notices in a test need distinct titles. Looking up an absent title
  // through operator[] yields a default item, not a failure.
  std::map<std::string, contract::NotificationItem> rows() {
    std::map<std::string, contract::NotificationItem> out;
    for (auto& item : store::listing(db)) out[item.title] = item;
    return out;
  }

  test::MigratedDb migrated;
  // A reference into migrated, so it has to be declared after it: members are initialised in
  // declaration order.
  db::Db& db = migrated.db;
};

TEST_F(NoticeMirror, KeepsReadMarksOfUnchangedNoticesAndDropsTheUnwanted) {
  // A row from another source, with a key outside the notice prefix. It has to survive the
  // mirroring calls below, which the last check of the test confirms.
  store::add(db, {db::NotificationKind::update, db::NotificationLevel::info, "새 판", "",
                  std::nullopt, "update:0.2.0"});
  auto later = notice("later", "나중 공지");
  // Starts after the fixed time of mirror(), so this notice gets no row and is left out of the
  // count of 2.
  later.starts_at = "2027-01-01T00:00:00Z";
  EXPECT_EQ(mirror({notice("a", "공지 가"), notice("b", "공지 나"), later}), 2);
  EXPECT_EQ(store::source_keys(db, kSourcePrefix), (std::set<std::string>{"notice:a", "notice:b"}));
  EXPECT_EQ(rows()["공지 가"].kind, db::NotificationKind::notice);
  EXPECT_EQ(rows()["공지 가"].link, std::nullopt);
  // With no id list this marks the whole list read, so that a row which turns unread afterwards
  // can be told from one that was left alone.
  store::mark_read(db, std::nullopt);

  // a unchanged, b's body changed, c new; d gone from the index.
  auto b = notice("b", "공지 나", "고쳤습니다");
  // The level changes together with the body, to show that overwriting a row carries the new level
  // over as well as the text.
  b.level = db::NotificationLevel::warn;
  EXPECT_EQ(mirror({notice("a", "공지 가"), b}), 2);
  auto now = rows();
  EXPECT_TRUE(now["공지 가"].read_at);
  EXPECT_FALSE(now["공지 나"].read_at);
  EXPECT_EQ(now["공지 나"].level, db::NotificationLevel::warn);

  // A revoked id goes, and a notice no longer listed goes; other rows stay.
  EXPECT_EQ(mirror({notice("c", "공지 다")}, {"a"}), 1);
  EXPECT_EQ(store::source_keys(db, kSourcePrefix), (std::set<std::string>{"notice:c"}));
  EXPECT_EQ(store::source_keys(db, "update:").size(), 1u);
}

// Takes the whole path from an https request to stored rows. The fake server's answer is set with
// put() before a fetch, and the tests look at the rows, the requests received and the log lines.
class NoticeFetch : public ::testing::Test {
 protected:
  Notices make(const std::string& base) {
    NoticeOptions o;
    o.base_url = base;
    o.version = "0.1.27";
    // The server's certificate is made for the test run, so the client has to be given the
    // matching authority file or the https connection would be refused.
    o.test_ca_file = test::FakePackServer::ca_file();
    return Notices(o);
  }
  std::set<std::string> keys() { return store::source_keys(db, kSourcePrefix); }

  test::FakePackServer server;
  test::MigratedDb migrated;  // its own capture of the migration lines ends before ours begins
  db::Db& db = migrated.db;
  test::LogCapture logs;
};

TEST_F(NoticeFetch, AValidIndexAddsItsNotice) {
  server.put("index.json", notice_index({notice_entry("spring")}));
  // The base ends in a slash and a space. Both are trimmed before the path is joined, so the
  // request below has no doubled slash.
  auto notices = make(server.base_url() + "/ ");
  EXPECT_EQ(notices.fetch(db), 1);
  EXPECT_EQ(keys(), std::set<std::string>{"notice:spring"});
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/selectors/index.json"});
}

// One good notice is stored and marked read, then the bad answers are served in turn. A fetch that
// cleared, rewrote or re-added the row would change its id or its read time.
TEST_F(NoticeFetch, EveryRefusedIndexLeavesTheListUnchanged) {
  std::vector<json> twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back(notice_entry("n" + std::to_string(i)));
  // Trailing spaces are legal JSON whitespace, so this index is well formed with an acceptable
  // notice, and its size is the one ground for refusal.
  const std::string oversized = notice_index({notice_entry("big")}) + std::string(kMaxBytes, ' ');
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string location;
    bool chunked;
    const char* reason;
  };
  // The 302 and 500 answers carry a valid body, so the status must decide before the body is used.
  // The chunked case declares no length up front, so the limit has to be enforced while the body
  // is being read.
  const Case cases[] = {
      {"21 notices", notice_index(twenty_one), 200, "", false, "invalid_index"},
      {"duplicate id", notice_index({notice_entry("x"), notice_entry("x")}), 200, "", false,
       "invalid_index"},
      {"www. in a body", notice_index({notice_entry("x", "안내", "www.example.com")}), 200, "",
       false, "invalid_index"},
      {"format 2", notice_index({notice_entry("x")}, 2), 200, "", false, "invalid_index"},
      {"declared oversize", oversized, 200, "", false, "too_large"},
      {"streamed oversize", oversized, 200, "", true, "too_large"},
      {"302", notice_index({notice_entry("x")}), 302, "https://127.0.0.1:1/elsewhere", false,
       "redirect"},
      {"500", notice_index({notice_entry("x")}), 500, "", false, "status"},
      {"not json", "{", 200, "", false, "not_json"},
  };
  server.put("index.json", notice_index({notice_entry("kept")}));
  auto notices = make(server.base_url());
  ASSERT_EQ(notices.fetch(db), 1);
  store::mark_read(db, std::nullopt);
  const auto before = store::listing(db);
  for (const auto& c : cases) {
    // Replaces the earlier answer under the same name, so the same Notices object meets a
    // different response on each round.
    server.put("index.json", c.body, c.status, c.location, c.chunked);
    EXPECT_EQ(notices.fetch(db), std::nullopt) << c.name;
    const auto after = store::listing(db);
    ASSERT_EQ(after.size(), 1u) << c.name;
    EXPECT_EQ(after[0].id, before[0].id) << c.name;
    EXPECT_EQ(after[0].read_at, before[0].read_at) << c.name;
    const auto lines = logs.with_msg("공지를 받지 못했다");
    ASSERT_FALSE(lines.empty()) << c.name;
    // The capture keeps the lines of earlier cases too, so the last matching line is the one
    // belonging to this case.
    EXPECT_EQ(lines.back()["reason"], c.reason) << c.name;
    EXPECT_EQ(lines.back()["level"], "info");
  }
}

TEST_F(NoticeFetch, OnlyHttpsIsAskedAndAnEmptyBaseFetchesNothing) {
  server.put("index.json", notice_index({notice_entry("x")}));
  EXPECT_EQ(make("").fetch(db), std::nullopt);
  // Trimming leaves nothing of this base, so it behaves like the empty one.
  EXPECT_EQ(make(" / ").fetch(db), std::nullopt);
  // Passing false gives a server without TLS. It has a valid index ready, so an empty request list
  // proves that the scheme alone stopped the fetch.
  test::FakePackServer plain(false);
  plain.put("index.json", notice_index({notice_entry("x")}));
  EXPECT_EQ(make(plain.base_url()).fetch(db), std::nullopt);
  EXPECT_TRUE(plain.requests().empty());
  // One line for the plain http base; the two empty bases above add none.
  EXPECT_EQ(logs.with_msg("공지 주소가 https 가 아니다. 받지 않는다").size(), 1u);
  // Upper-case scheme is still https.
  auto upper = server.base_url();
  // Overwrites the first five characters, the scheme, and keeps the rest of the address.
  upper.replace(0, 5, "HTTPS");
  EXPECT_EQ(make(upper).fetch(db), 1);
}

TEST_F(NoticeFetch, RefreshFetchesAtMostOncePerTenMinutes) {
  auto time = std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T00:00:00Z"));
  test::ScopedClock scoped(time);
  server.put("index.json", notice_index({notice_entry("x")}, 2));  // a failed fetch counts too
  auto notices = make(server.base_url());
  // A refused index and a skipped refresh both return nullopt, so the server's request count is
  // what tells them apart.
  EXPECT_EQ(notices.refresh(db), std::nullopt);
  EXPECT_EQ(server.count("index.json"), 1);
  server.put("index.json", notice_index({notice_entry("x")}));
  // 599 seconds is one short of the ten minutes; the single second added further down reaches the
  // limit, and reaching it is enough.
  time->advance(599s);
  EXPECT_EQ(notices.refresh(db), std::nullopt);
  EXPECT_EQ(server.count("index.json"), 1);
  time->advance(1s);
  EXPECT_EQ(notices.refresh(db), 1);
  EXPECT_EQ(server.count("index.json"), 2);
}

TEST_F(NoticeFetch, AFetchMadeElsewhereTakesTheSameTurn) {
  auto time = std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T00:00:00Z"));
  test::ScopedClock scoped(time);
  server.put("index.json", notice_index({notice_entry("x")}));
  auto notices = make(server.base_url());
  int runs = 0;
  // The callback counts its run and returns the value after the comma. Returning false means the
  // fetch elsewhere failed, yet it still uses up the turn, so the refresh and the second callback
  // below are both skipped and runs stays at 1.
  EXPECT_EQ(notices.refresh_elsewhere([&] { return ++runs, false; }), false);
  EXPECT_EQ(notices.refresh(db), std::nullopt);
  EXPECT_EQ(notices.refresh_elsewhere([&] { return ++runs, true; }), std::nullopt);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(server.count("index.json"), 0);
  time->advance(kRefreshInterval);
  EXPECT_EQ(notices.refresh_elsewhere([&] { return ++runs, true; }), true);
  EXPECT_EQ(runs, 2);
}

// The command returns 0 for a good file, 1 for a file that cannot be read or is refused, and 2 for
// wrong arguments. A good index goes to out, complaints go to err.
TEST(NoticeCheckCommand, ExitCodesAndTheNormalisedIndex) {
  test::TempDir dir("vl-notice-check");
  const auto write = [&](const std::string& name, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed on. Binary mode keeps the byte count exact for the size check.
    std::ofstream(dir / name, std::ios::binary) << body;
    return (dir / name).string();
  };
  std::string out, err;
  const auto good = write("good.json", R"({"format": 1, "revoked": ["z"], "notices": [
      {"id": "a", "level": "warn", "title": " 안내 ", "editions": ["standard"]}]})");
  EXPECT_EQ(run_check_command({"--check", good}, out, err), 0);
  EXPECT_EQ(err, "");
  // Compared as parsed JSON, so key order and spacing do not matter. Absent fields come out as
  // empty values, the title is trimmed, and the revoked list is not part of the output.
  EXPECT_EQ(json::parse(out),
            json::parse(R"({"format": 1, "notices": [{"id": "a", "level": "warn", "title": "안내",
                "body": "", "editions": ["standard"], "minVersion": "", "maxVersion": "",
                "startsAt": "", "endsAt": ""}]})"));
  EXPECT_EQ(out.find("안내") != std::string::npos, true);  // written as it is, not escaped

  out.clear();
  const auto bad = write("bad.json", R"({"format": 2})");
  EXPECT_EQ(run_check_command({"--check", bad}, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "공지 파일이 틀렸다: format 이 1 이 아니다\n");

  err.clear();
  // One byte over the limit, so the size is exceeded by the smallest possible amount.
  const auto large = write("large.json", std::string(kMaxBytes + 1, ' '));
  EXPECT_EQ(run_check_command({"--check", large}, out, err), 1);
  err.clear();
  EXPECT_EQ(run_check_command({"--check", (dir / "missing.json").string()}, out, err), 1);
  EXPECT_TRUE(err.starts_with("공지 파일이 틀렸다: ")) << err;

  // A missing path, an empty path, a surplus argument and an unknown flag are usage errors, even
  // where the file named is good.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--check"}, {"--check", ""}, {"--check", good, "extra"}, {"--index", good}}) {
    err.clear();
    EXPECT_EQ(run_check_command(args, out, err), 2);
    EXPECT_TRUE(err.starts_with("usage: --check")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace vl::notifications::notices
