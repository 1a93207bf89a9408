#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/connection.hpp"
#include "support/engine_process.hpp"
#include "text/regex.hpp"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

bool is_url_safe_token(const std::string& t) {
  if (t.size() != 43) return false;
  for (char c : t) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(EngineProcess, HandshakeAnnouncesAPortThatAlreadyAccepts) {
  EngineProcess engine;
  EXPECT_GT(engine.port(), 0);
  EXPECT_EQ(engine.handshake().pid, engine.child().pid());
  EXPECT_TRUE(is_url_safe_token(engine.token())) << engine.token();
  // Connecting right after the line: the request waits in the backlog, never refused.
  auto r = engine.client().Get("/health");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  auto j = nlohmann::json::parse(r->body);
  EXPECT_EQ(j["pid"], engine.handshake().pid);
  EXPECT_EQ(j["version"], "0.1.27");
  // Nothing but the handshake on standard output.
  engine.close_stdin();
  ASSERT_EQ(engine.wait_exit(5s), 0);
  auto rest = platform::read_some(engine.child().stdout_fd(), 4096, 1000ms);
  EXPECT_TRUE(rest && rest->empty());
}

TEST(EngineProcess, TokenIsKeptWhenGivenAndFreshOtherwise) {
  EngineProcess given({.env = {{"VL_TOKEN", "my-own-token"}}});
  EXPECT_EQ(given.token(), "my-own-token");
  EXPECT_EQ(given.client().Get("/health")->status, 200);
  EngineProcess a, b;
  EXPECT_NE(a.token(), b.token());
  EXPECT_TRUE(is_url_safe_token(a.token()));
}

TEST(EngineProcess, ShutdownLineIsTrimmedButCaseSensitive) {
  EngineProcess engine;
  engine.send_line("SHUTDOWN");
  engine.send_line("shutdown now");
  EXPECT_FALSE(engine.wait_exit(700ms));
  EXPECT_EQ(engine.client().Get("/health")->status, 200);
  engine.send_line("  shutdown  ");
  EXPECT_EQ(engine.wait_exit(3s), 0);
  EXPECT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("msg", "") == "사이드카 종료" && l.value("reason", "") == "shutdown 요청";
  }));
}

TEST(EngineProcess, ClosedStdinEndsQuicklyEvenWhenNobodyReadsStderr) {
  EngineProcess engine({.read_stderr = false});
  EXPECT_EQ(engine.client().Get("/health")->status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  engine.close_stdin();
  EXPECT_EQ(engine.wait_exit(1s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(EngineProcess, ClosedStdinIsLoggedAsParentGone) {
  EngineProcess engine;
  engine.close_stdin();
  EXPECT_EQ(engine.wait_exit(3s), 0);
  EXPECT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("msg", "") == "사이드카 종료" &&
           l.value("reason", "") == "stdin EOF (부모 프로세스 소멸)";
  }));
}

TEST(EngineProcess, BadConfigurationStopsBeforeTheHandshake) {
  for (const char* port : {"abc", "70000", ""}) {
    SCOPED_TRACE(port);
    EngineProcess engine({.env = {{"VL_PORT", port}}, .expect_handshake = false});
    auto code = engine.wait_exit(5s);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_EQ(engine.first_line(), "");
  }
}

TEST(EngineProcess, WorkScheduledByARouteRunsAfterItsAnswer) {
  EngineProcess engine({.env = {{"VL_TEST_ROUTES", "1"}}});
  auto r = engine.client().Post("/_test/after-response", "", "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 202);
  EXPECT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("msg", "") == "예약 작업 실행" && l.value("path", "") == "/_test/after-response";
  })) << engine.stderr_text();
  // Without the switch the route does not exist.
  EngineProcess plain;
  EXPECT_EQ(plain.client().Post("/_test/after-response", "", "application/json")->status, 404);
}

// The start-up look for newer selector packs is the only request most starts make: a helper
// process of the engine makes it, so the HTTPS library never stays in the engine.
TEST(EngineProcess, StartUpSelectorFetchRunsInAHelperWhoseLogIsPassedOn) {
  EngineProcess engine;
  ASSERT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("msg", "") == "셀렉터 갱신을 받지 못했다" &&
           l.value("reason", "") == "connection";
  })) << engine.stderr_text();
  std::ifstream maps("/proc/" + std::to_string(engine.child().pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
  ASSERT_FALSE(mapped.empty());
  EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
  EXPECT_EQ(engine.client().Get("/health")->status, 200);
}

TEST(EngineProcess, LogLinesAreJsonWithTheStandardMembers) {
  EngineProcess engine({.env = {{"VL_LOG_LEVEL", "verbose"}}});
  ASSERT_TRUE(engine.wait_for_log([](const json& l) { return l.value("msg", "") == "DB 준비"; }));
  const text::Regex ts(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  bool saw_start = false;
  for (const auto& l : engine.log_lines()) {
    ASSERT_TRUE(l.is_object()) << l.dump();
    EXPECT_TRUE(ts.full_match(l.value("ts", ""))) << l.dump();
    EXPECT_EQ(l.value("logger", "").rfind("vellora", 0), 0u);
    EXPECT_NE(l.value("level", ""), "debug");
    if (l.value("msg", "") == "엔진 기동") {
      saw_start = true;
      EXPECT_EQ(l["port"], engine.port());
      EXPECT_EQ(l["data_dir"], engine.data_dir().string());
      EXPECT_EQ(l["level"], "info");
    }
  }
  EXPECT_TRUE(saw_start);
  // /docs only at debug level.
  EXPECT_EQ(engine.client().Get("/docs")->status, 404);
  EngineProcess debug({.env = {{"VL_LOG_LEVEL", "DEBUG"}}});
  EXPECT_EQ(debug.client().Get("/docs")->status, 200);
}

TEST(EngineProcess, FreshDataFolderIsMigratedOnceWithoutCopies) {
  TempDir dir("vl-data");
  const auto data = dir.path() / "data";
  {
    EngineProcess first({.env = {{"VL_DATA_DIR", data.string()}}});
    ASSERT_TRUE(first.wait_for_log([](const json& l) { return l.value("msg", "") == "DB 준비"; }));
    for (const auto& l : first.log_lines()) {
      if (l.value("msg", "") == "DB 준비") {
        EXPECT_FALSE(l["applied"].empty());
      }
    }
  }
  EngineProcess second({.env = {{"VL_DATA_DIR", data.string()}}});
  ASSERT_TRUE(second.wait_for_log([](const json& l) { return l.value("msg", "") == "DB 준비"; }));
  for (const auto& l : second.log_lines()) {
    if (l.value("msg", "") == "DB 준비") {
      EXPECT_EQ(l["applied"], json::array());
    }
    EXPECT_NE(l.value("msg", ""), "마이그레이션 적용");
  }
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    EXPECT_NE(e.path().extension(), ".bak") << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(data / "vellora.sqlite3"));
}

TEST(EngineProcess, MigrationRefusalEndsWithNonZeroExitAndLogsWhy) {
  TempDir dir("vl-data");
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  {
    auto db = db::connect(data / "vellora.sqlite3");
    db.exec(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "checksum TEXT NOT NULL, applied_at TEXT NOT NULL)");
    db.exec("INSERT INTO schema_migrations VALUES (9999, '9999_future', ?, ?)",
            {std::string(64, 'a'), "2026-01-01T00:00:00.000+00:00"});
  }
  EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}, .expect_handshake = false});
  auto code = engine.wait_exit(10s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("level", "") == "error" &&
           l.dump().find("[9999] 이 코드에 없다") != std::string::npos;
  })) << engine.stderr_text();
}

TEST(EngineProcess, SelfCheckPrintsOneLineAndOpensNoPort) {
  TempDir dir("vl-selfcheck");
  dir.write("file", "");
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> keys;
    int code;
  };
  const Case cases[] = {
      // A missing Chromium is reported, not fatal: installed Chrome or Edge serve as well.
      {{{"VL_BROWSER_EXECUTABLE", (dir / "missing-chrome").string()}},
       {"tokenizer", "browsersPath", "browserDriver", "chromiumPath", "chromiumPresent", "prices",
        "frozen", "version"},
       0},
      // A browsers folder that cannot be made is what stops a packaged engine.
      {{{"VL_BROWSERS_DIR", (dir / "file" / "browsers").string()}},
       {"tokenizer", "browserDriver", "browserDriverDetail", "prices", "frozen", "version"},
       1},
  };
  for (const auto& c : cases) {
    EngineProcess engine({.env = c.env,
                          .unset = {"VELLORA_BROWSERS_PATH"},
                          .args = {"--self-check"},
                          .expect_handshake = false});
    auto code = engine.wait_exit(10s);
    ASSERT_TRUE(code);
    const std::string& line = engine.first_line();
    ASSERT_EQ(line.rfind("SELFCHECK ", 0), 0u) << line;
    auto j = nlohmann::ordered_json::parse(line.substr(10));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(j["tokenizer"], true);
    EXPECT_EQ(j["version"], "0.1.27");
    EXPECT_EQ(j["frozen"], false);
    EXPECT_EQ(j["browserDriver"], c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(j["chromiumPath"], (dir / "missing-chrome").string());
      EXPECT_EQ(j["chromiumPresent"], false);
    }
    EXPECT_EQ(*code, c.code);
    EXPECT_FALSE(engine.wait_for_log(
        [](const json& l) { return l.value("msg", "") == "엔진 기동"; }, 200ms));
  }
}

}  // namespace
}  // namespace vl::test
