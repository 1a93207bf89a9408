// Selector pack updates against a loopback release server over https with a certificate made for
// the test run: what is fetched, what is refused before anything is written, revocation, discard
// and the pre-publish interval.
#include "publish/selector_fetch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "core/crypto.hpp"
#include "publish/selector_pack.hpp"
#include "support/fake_pack_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::publish {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs SelectorPacks against a local release server and checks the whole path of an update: the
// index is read, its entries are checked, wanted packs are downloaded and verified, and only then
// does a file appear in the downloaded folder. The tests look at three traces of a run, namely the
// server's request counts, the files left on disk and the logged reason. The helpers build
// matching pack bodies and index entries, and a test breaks one of the two to reach one particular
// refusal. Digests of withdrawn or discarded packs are kept in discarded.txt, which later runs
// consult.
std::string fetch_pack_body(const std::string& target, std::int64_t version,
                            const std::string& marker = "") {
  // The marker lands inside the selector, so two bodies can share target and version and still
  // have different digests.
  return R"({"version": )" + std::to_string(version) + R"(, "target": ")" + target +
         R"(", "selectors": {"k": {"primary": "#k)" + marker + R"("}}})";
}

nlohmann::json fetch_index_entry(const std::string& target, std::int64_t version,
                                 const std::string& body) {
  // The digest is taken from the body passed in, which need not be the one the server hands out;
  // the mismatch case relies on that.
  return {{"target", target}, {"version", version}, {"sha256", sha256_hex(body)}};
}

std::vector<std::string> fetch_folder_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty list instead of an exception, so
  // callers can use this before anything was installed.
  for (const auto& e : fs::directory_iterator(folder, ec))
    out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before tests compare them with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives every test its own folders, server and SelectorPacks. The member order matters: packs is
// built from options(), which reads root, shipped and the server's address, so it has to be
// declared after them.
class SelectorFetch : public ::testing::Test {
 protected:
  UpdateOptions options(const std::string& base) const {
    UpdateOptions o;
    o.base_url = base;
    o.shipped = shipped.path();
    o.downloaded = root.path() / "downloaded";
    o.timeout = 8s;
    // The server's certificate is made for the test run, so the client has to be told which
    // authority to accept.
    o.test_ca_file = test::FakePackServer::ca_file();
    return o;
  }
  // A braced list of one object would read as that object, not as a list holding it.
  void offer(const std::vector<nlohmann::json>& packs,
             const std::vector<std::string>& revoked = {}) {
    server.put("index.json",
               nlohmann::json{{"packs", nlohmann::json(packs)}, {"revoked", revoked}}.dump());
  }
  fs::path downloaded() const { return root.path() / "downloaded"; }

  test::TempDir root{"vl-fetch"};
  test::TempDir shipped{"vl-fetch-shipped"};
  test::FakePackServer server;
  test::LogCapture logs;
  SelectorPacks packs{options(server.base_url())};
};

// The shipped folder holds version 1 and the server offers version 2, so the pack is wanted. The
// returned path, the bytes on disk and the next load() must all agree on the new file.
TEST_F(SelectorFetch, InstallsANewerPackOverHttpsAndItWinsTheNextLoad) {
  shipped.write("naver.v1.json", fetch_pack_body("naver", 1));
  const std::string body = fetch_pack_body("naver", 2);
  server.put("naver.v2.json", body);
  offer({fetch_index_entry("naver", 2, body)});

  const auto updates = packs.fetch();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].target, "naver");
  EXPECT_EQ(updates[0].version, 2);
  EXPECT_EQ(updates[0].path, downloaded() / "naver.v2.json");
  EXPECT_EQ(test::read_file(updates[0].path), body);
  // The complete listing also shows that no temporary file was left beside the pack.
  EXPECT_EQ(fetch_folder_files(downloaded()), (std::vector<std::string>{"naver.v2.json"}));
  EXPECT_EQ(load("naver", shipped.path(), downloaded()).version(), 2);
  ASSERT_EQ(logs.with_msg("셀렉터 갱신 완료").size(), 1u);
  EXPECT_EQ(logs.with_msg("셀렉터 갱신 완료")[0]["packs"], nlohmann::json::array({"naver.v2"}));
  EXPECT_EQ(packs.downloaded(), (std::vector<std::string>{"naver.v2"}));
}

// A redirect is not followed at either level, but the reach differs: on the index it ends the run,
// on a pack it costs only that entry.
TEST_F(SelectorFetch, ARedirectIsAFailureAndChangesNothing) {
  server.put("index.json", "", 302, "https://127.0.0.1:1/elsewhere/index.json");
  EXPECT_TRUE(packs.fetch().empty());
  EXPECT_EQ(logs.with_msg("셀렉터 갱신을 받지 못했다").at(0)["reason"], "redirect");
  // The folder itself must not exist yet, so a failed index read creates nothing.
  EXPECT_FALSE(fs::exists(downloaded()));

  // A redirected pack is dropped on its own; the run goes on with the next entry.
  const std::string good = fetch_pack_body("naver_blog", 1);
  server.put("naver.v1.json", "", 301, "https://127.0.0.1:1/x.json");
  server.put("naver_blog.v1.json", good);
  offer({fetch_index_entry("naver", 1, fetch_pack_body("naver", 1)),
         fetch_index_entry("naver_blog", 1, good)});
  const auto updates = packs.fetch();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].target, "naver_blog");
  const auto dropped = logs.with_msg("셀렉터 갱신본 하나를 버렸다");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["pack"], "naver.v1.json");
  EXPECT_EQ(dropped[0]["reason"], "redirect");
  EXPECT_EQ(fetch_folder_files(downloaded()), (std::vector<std::string>{"naver_blog.v1.json"}));
}

// The limit is inclusive: 1048576 bytes pass and 1048577 are refused, both when the length is
// announced and when the body comes in chunks.
TEST_F(SelectorFetch, TheByteCapAdmitsExactlyOneMebibyte) {
  // A valid pack padded to an exact size.
  auto padded = [](std::int64_t version, std::size_t size) {
    const std::string head =
        R"({"version": )" + std::to_string(version) + R"(, "target": "naver", "pad": ")";
    const std::string tail = "\"}";
    // The filler takes up what head and tail leave free, so the size must be at least their sum; a
    // smaller one would wrap around in the unsigned subtraction.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::size_t size;
    bool chunked;  // no length announced: only the count taken while reading stops it
    bool installed;
  };
  const Case cases[] = {{1048576, false, true},
                        {1048577, false, false},
                        {1048576, true, true},
                        {1048577, true, false}};
  // Each case gets a new version and so a new file name. With one shared name, the file installed
  // by the first case would make the existence check of the refused second case fail.
  std::int64_t version = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    // A capture per case makes at(0) refer to this case's message and not to one logged by an
    // earlier round.
    test::LogCapture local;
    const std::string body = padded(version, c.size);
    ASSERT_EQ(body.size(), c.size);
    const std::string name = "naver.v" + std::to_string(version) + ".json";
    server.put(name, body, 200, "", c.chunked);
    offer({fetch_index_entry("naver", version, body)});
    const auto updates = packs.fetch();
    EXPECT_EQ(updates.size(), c.installed ? 1u : 0u);
    EXPECT_EQ(fs::exists(downloaded() / name), c.installed);
    if (!c.installed) {
      EXPECT_EQ(local.with_msg("셀렉터 갱신본 하나를 버렸다").at(0)["reason"], "too_large");
      // The download goes to a .part name first, so a body cut off at the limit must take that
      // file away with it.
      EXPECT_EQ(fs::exists(downloaded() / (name + ".part")), false);
    }
    ++version;
  }
}

TEST_F(SelectorFetch, TheIndexIsReadUnderTheSameCap) {
  const std::string body = fetch_pack_body("naver", 2);
  server.put("naver.v2.json", body);
  std::string index =
      nlohmann::json{{"packs", nlohmann::json::array({fetch_index_entry("naver", 2, body)})}}
          .dump();
  // The padding goes in just before the closing brace as one more member. The index stays valid
  // JSON with a wanted entry, so its size is the only ground for refusal.
  index.insert(index.size() - 1, ", \"pad\": \"" + std::string(1048576, 'x') + "\"");
  server.put("index.json", index);
  EXPECT_TRUE(packs.fetch().empty());
  EXPECT_EQ(logs.with_msg("셀렉터 갱신을 받지 못했다").at(0)["reason"], "too_large");
  // The index names a pack that would be installed otherwise; no request for it shows that nothing
  // from the oversized index was used.
  EXPECT_EQ(server.count("naver.v2.json"), 0);
}

// The entry and the body are made to disagree in one respect at a time. In the two mismatch cases
// on version and target, the digest fits the served bytes, so only comparing the content with the
// entry can catch them. The hashed class and the broken JSON also carry a correct digest, which
// shows that a matching digest does not replace parsing.
TEST_F(SelectorFetch, APackIsCheckedWholeBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    nlohmann::json index_entry;
    std::string body;
    const char* reason;
  };
  const std::string five = fetch_pack_body("naver", 5);
  const std::string blog6 = fetch_pack_body("naver_blog", 6);
  const std::string hashed = R"({"version": 6, "target": "naver",
                                 "selectors": {"k": {"primary": ".btn__x9Ab"}}})";
  const Case cases[] = {
      {"content says version 5", fetch_index_entry("naver", 6, five), five, "entry_mismatch"},
      {"content names another target", fetch_index_entry("naver", 6, blog6), blog6,
       "entry_mismatch"},
      {"digest differs", fetch_index_entry("naver", 6, fetch_pack_body("naver", 6, "other")),
       fetch_pack_body("naver", 6), "digest_mismatch"},
      {"pinned hashed class", fetch_index_entry("naver", 6, hashed), hashed, "invalid_pack"},
      {"not JSON", fetch_index_entry("naver", 6, "{nope"), "{nope", "invalid_pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture local;
    server.put("naver.v6.json", c.body);
    offer({c.index_entry});
    EXPECT_TRUE(packs.fetch().empty());
    // The pack really was requested, so the refusal came from checking its content and not from
    // skipping the entry.
    EXPECT_EQ(server.count("naver.v6.json") > 0, true);
    EXPECT_EQ(local.with_msg("셀렉터 갱신본 하나를 버렸다").at(0)["reason"], c.reason);
    EXPECT_TRUE(fetch_folder_files(downloaded()).empty());
  }
}

// Target and version become part of a file name and a request path, so a bad entry has to be
// dropped while it is still only data. The allowed target excludes dots, slashes, capitals and the
// empty text, and the version must be a positive integer of at most 18 digits.
TEST_F(SelectorFetch, IndexEntriesAreCheckedBeforeAnyNameOrAddressIsBuiltFromThem) {
  const std::string body = fetch_pack_body("naver", 2);
  const std::string digest = sha256_hex(body);
  struct Case {
    const char* label;
    nlohmann::json index_entry;
  };
  const Case cases[] = {
      {"parent step", {{"target", "../x"}, {"version", 2}, {"sha256", digest}}},
      {"separator", {{"target", "naver/x"}, {"version", 2}, {"sha256", digest}}},
      {"upper case", {{"target", "Naver"}, {"version", 2}, {"sha256", digest}}},
      {"empty target", {{"target", ""}, {"version", 2}, {"sha256", digest}}},
      {"version 0", {{"target", "naver"}, {"version", 0}, {"sha256", digest}}},
      {"negative version", {{"target", "naver"}, {"version", -2}, {"sha256", digest}}},
      {"version as text", {{"target", "naver"}, {"version", "2"}, {"sha256", digest}}},
      // No file name can hold it, so it would be fetched on every run and never loaded.
      {"19-digit version",
       {{"target", "naver"}, {"version", 1000000000000000000LL}, {"sha256", digest}}},
      {"no digest", {{"target", "naver"}, {"version", 2}}},
      {"digest not hex", {{"target", "naver"}, {"version", 2}, {"sha256", "zz"}}},
  };
  server.put("naver.v2.json", body);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture local;
    // The server is shared by all cases, so requests are counted from here instead of from zero.
    const auto before = server.requests().size();
    offer({c.index_entry});
    EXPECT_TRUE(packs.fetch().empty());
    // Only the index was asked for.
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back(), "/selectors/index.json");
    EXPECT_EQ(local.with_msg("셀렉터 갱신본 하나를 버렸다").at(0)["reason"], "bad_entry");
    EXPECT_FALSE(fs::exists(downloaded()));
    // Joined to the downloaded folder, the target "../x" would lead to this place one level up.
    EXPECT_FALSE(fs::exists(root.path() / "x.v2.json"));
  }
}

// The scheme is checked before a connection is made. The plain server would answer an http
// request, so its empty request list proves that none was sent.
TEST(SelectorFetchScheme, AnAddressThatIsNotHttpsIsNeverAsked) {
  test::FakePackServer plain(false);
  plain.put("index.json", R"({"packs": []})");
  // Only the scheme is cut off, so all three addresses point at the same running server and differ
  // in nothing else.
  const std::string port_and_path = plain.base_url().substr(std::string("http://").size());
  const std::string bases[] = {"http://" + port_and_path, "HTTP://" + port_and_path,
                               "ftp://" + port_and_path};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    test::LogCapture logs;
    test::TempDir dir{"vl-scheme"};
    SelectorPacks packs(UpdateOptions{base, dir / "shipped", dir / "downloaded"});
    EXPECT_TRUE(packs.fetch().empty());
    EXPECT_EQ(logs.with_msg("셀렉터 갱신 주소가 https 가 아니다. 받지 않는다").size(), 1u);
  }
  EXPECT_TRUE(plain.requests().empty());
  // An empty address is no update source at all, not a warning.
  test::LogCapture logs;
  // A lone slash between blanks counts as empty too, so the address is trimmed before it is
  // judged.
  SelectorPacks none(UpdateOptions{" / ", "", ""});
  EXPECT_TRUE(none.fetch().empty());
  EXPECT_TRUE(logs.with_msg("셀렉터 갱신 주소가 https 가 아니다. 받지 않는다").empty());
}

// A version below the shipped one is ignored, a higher one is fetched, and at equal versions the
// digest decides: the same bytes are skipped, different bytes are fetched.
TEST_F(SelectorFetch, VersionsAndDigestsDecideWhatIsWanted) {
  struct Case {
    const char* label;
    std::string shipped_file, shipped_body;
    std::string offered_name, offered_body;
    std::int64_t offered_version;
    bool fetched;
  };
  const std::string v3 = fetch_pack_body("naver", 3);
  const std::string v4 = fetch_pack_body("naver", 4);
  const Case cases[] = {
      {"below the shipped version", "naver.v4.json", v4, "naver.v3.json", v3, 3, false},
      {"same version, same bytes", "naver.v3.json", v3, "naver.v3.json", v3, 3, false},
      {"same version, corrected bytes", "naver.v3.json", v3, "naver.v3.json",
       fetch_pack_body("naver", 3, "fixed"), 3, true},
      {"above the shipped version", "naver.v3.json", v3, "naver.v4.json", v4, 4, true},
      {"the highest version a file name holds", "naver.v3.json", v3,
       "naver.v999999999999999999.json", fetch_pack_body("naver", 999999999999999999),
       999999999999999999, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // New folders and a new server per case keep a pack installed by one case from deciding what
    // the next one wants.
    test::TempDir s{"vl-wanted-shipped"}, root_dir{"vl-wanted"};
    s.write(c.shipped_file, c.shipped_body);
    test::FakePackServer release;
    release.put(c.offered_name, c.offered_body);
    release.put(
        "index.json",
        nlohmann::json{{"packs", {fetch_index_entry("naver", c.offered_version, c.offered_body)}}}
            .dump());
    UpdateOptions o = options(release.base_url());
    o.shipped = s.path();
    o.downloaded = root_dir / "downloaded";
    SelectorPacks p(o);
    EXPECT_EQ(p.fetch().size(), c.fetched ? 1u : 0u);
    // An unwanted pack is not even requested; the index alone is enough to rule it out.
    EXPECT_EQ(release.count(c.offered_name), c.fetched ? 1 : 0);
    if (c.fetched) {
      // The corrected copy of an equal version wins the tie at load.
      const auto pack = load("naver", s.path(), o.downloaded);
      EXPECT_EQ(pack.path().parent_path(), o.downloaded);
      EXPECT_EQ(pack.version(), c.offered_version);
    }
  }
}

// Follows one version through withdrawal, replacement and discard. What is remembered is the
// digest and not the version, so a replacement with the same name can still come in.
TEST_F(SelectorFetch, RevokedAndDiscardedPacksAreRememberedByDigest) {
  const std::string first = fetch_pack_body("naver", 2);
  server.put("naver.v2.json", first);
  offer({fetch_index_entry("naver", 2, first)});
  ASSERT_EQ(packs.fetch().size(), 1u);

  // The server withdraws it: deleted, remembered, and not fetched again though still offered.
  offer({fetch_index_entry("naver", 2, first)}, {sha256_hex(first), ""});
  EXPECT_TRUE(packs.fetch().empty());
  EXPECT_EQ(fetch_folder_files(downloaded()), (std::vector<std::string>{"discarded.txt"}));
  EXPECT_EQ(test::read_file(downloaded() / "discarded.txt"), sha256_hex(first) + "\n");
  EXPECT_EQ(logs.with_msg("서버가 거둬들인 셀렉터 갱신본을 지웠다").at(0)["count"], 1);
  // Still one request in total: the withdrawn pack is offered again, but its digest now rules it
  // out.
  EXPECT_EQ(server.count("naver.v2.json"), 1);

  // A corrected pack of the same version is fetched; discarding it adds its digest.
  const std::string corrected = fetch_pack_body("naver", 2, "fixed");
  server.put("naver.v2.json", corrected);
  offer({fetch_index_entry("naver", 2, corrected)});
  ASSERT_EQ(packs.fetch().size(), 1u);
  // The return value counts removed packs; discarded.txt lies in the same folder and is not
  // counted.
  EXPECT_EQ(packs.discard(), 1);
  std::vector<std::string> digests{sha256_hex(first), sha256_hex(corrected)};
  // The list is stored in sorted order, one digest per line, while which of the two sorts first
  // depends on the hashes, so the expected text has to be sorted as well.
  std::sort(digests.begin(), digests.end());
  EXPECT_EQ(test::read_file(downloaded() / "discarded.txt"), digests[0] + "\n" + digests[1] + "\n");
  EXPECT_TRUE(packs.fetch().empty());
  // Two requests in all, one for each body; the run after the discard added none.
  EXPECT_EQ(server.count("naver.v2.json"), 2);
}

TEST_F(SelectorFetch, ADiscardedListThatCannotBeWrittenLeavesNoPartBehind) {
  test::TempDir blocked_root{"vl-fetch-blocked"};
  blocked_root.write("naver.v2.json", fetch_pack_body("naver", 2));
  // A folder where the list belongs: the new list is written under its temporary name, and the
  // rename over the folder fails.
  blocked_root.write("discarded.txt/inside", "");
  UpdateOptions o = options(server.base_url());
  o.downloaded = blocked_root.path();
  SelectorPacks blocked(o);
  // The error reaches the caller, so a discard that could not be recorded does not pass as done.
  EXPECT_THROW(blocked.discard(), fs::filesystem_error);
  // The pack is gone although the list could not be written, and what remains is the blocking
  // folder without a temporary file beside it.
  EXPECT_EQ(fetch_folder_files(blocked_root.path()), (std::vector<std::string>{"discarded.txt"}));
}

// The time since the last attempt is read from the clock, which the test replaces, so ten minutes
// pass without waiting. At 599 seconds the second call is held back; forget_refresh() then lifts
// the wait without any time passing.
TEST_F(SelectorFetch, RefreshBeforePublishAsksAtMostOncePerTenMinutes) {
  auto clock = std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped(clock);
  offer({});
  packs.refresh_before_publish();
  clock->advance(599s);
  packs.refresh_before_publish();
  EXPECT_EQ(server.count("index.json"), 1);
  packs.forget_refresh();
  packs.refresh_before_publish();
  EXPECT_EQ(server.count("index.json"), 2);
  // A failed refresh holds off the next one just the same.
  server.put("index.json", "", 500);
  // Exactly 600 seconds after the last attempt a new one is allowed, so the boundary belongs to
  // the permitted side. This attempt gets the 500, and the call ten seconds later adds no request.
  clock->advance(600s);
  packs.refresh_before_publish();
  clock->advance(10s);
  packs.refresh_before_publish();
  EXPECT_EQ(server.count("index.json"), 3);
}

// The start-up helper fetches in a process of its own; a discard meanwhile waits for it, so the
// helper cannot install what the owner just threw away.
TEST(SelectorFetchElsewhere, ADiscardWaitsForTheFetchOfAnotherProcess) {
  test::TempDir dir{"vl-fetch-elsewhere"};
  fs::create_directories(dir.path() / "downloaded");
  SelectorPacks packs(UpdateOptions{"", dir.path() / "shipped", dir.path() / "downloaded"});
  std::atomic<bool> discarded{false};
  // Declared outside the callback because it can only be joined after fetch_elsewhere() has
  // returned. Joining inside would block for good: the discard waits for the fetch, and the fetch
  // would wait for the discard.
  std::thread discarding;
  EXPECT_TRUE(packs.fetch_elsewhere([&] {
    discarding = std::thread([&] {
      packs.discard();
      discarded = true;
    });
    // Gives the discard time to finish if nothing held it back. The callback then returns true
    // only if the discard is still waiting, and fetch_elsewhere() passes that result on.
    std::this_thread::sleep_for(100ms);
    return !discarded;
  }));
  discarding.join();
  EXPECT_TRUE(discarded);
  // The callback's false has to come through as well, otherwise the first check would prove
  // nothing.
  EXPECT_FALSE(packs.fetch_elsewhere([] { return false; }));
}

}  // namespace
}  // namespace vl::publish
