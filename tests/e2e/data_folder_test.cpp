#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "support/engine_process.hpp"
#include "text/utf8.hpp"
#include "unit/db/damaged_db.hpp"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDamagedMsg = "DB 파일이 손상되어 시작하지 않는다";
constexpr const char* kReadOnlyMsg = "DB 파일에 쓸 수 없어 시작하지 않는다";
constexpr const char* kFolderReadOnlyMsg = "데이터 폴더에 쓸 수 없어 시작하지 않는다";
constexpr const char* kFolderInUseMsg = "다른 엔진이 이미 이 데이터 폴더를 쓰고 있다";
constexpr const char* kFolderTightenedMsg = "데이터 폴더를 소유자 전용으로 좁혔다";

// "0700" and the like, so a failure reads as the mode it is.
std::string mode_of(const fs::path& p) {
  const auto bits = static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
  char out[8];
  std::snprintf(out, sizeof out, "%04o", bits);
  return out;
}

bool logged(const EngineProcess& engine, const std::string& msg) {
  return engine.wait_for_log([&](const json& l) { return l.value("msg", "") == msg; });
}

std::vector<json> lines_with(const EngineProcess& engine, const std::string& msg) {
  std::vector<json> out;
  for (const auto& l : engine.log_lines()) {
    if (l.is_object() && l.value("msg", "") == msg) out.push_back(l);
  }
  return out;
}

// Root (and anyone with CAP_DAC_OVERRIDE) writes to read-only files anyway.
bool file_modes_bind_us(const TempDir& dir) {
  const fs::path probe = dir.write("mode-probe", "");
  fs::permissions(probe, fs::perms::owner_read);
  const bool binding = !std::ofstream(probe, std::ios::app).is_open();
  fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_write);
  return binding;
}

// Starts an engine on `data` that is expected to refuse; returns once it has ended.
struct RefusedStart {
  explicit RefusedStart(const fs::path& data)
      : engine({.env = {{"VL_DATA_DIR", data.string()}}, .expect_handshake = false}),
        code(engine.wait_exit(15s)) {}
  EngineProcess engine;
  std::optional<int> code;
};

TEST(DataFolder, DamagedDatabaseStopsTheStartAndStaysAsItWas) {
  TempDir dir("vl-damaged");
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path file = data / "vellora.sqlite3";
  make_migrated_database(file);
  damage_settings_page(file);
  ASSERT_NE(integrity_report(file), std::vector<std::string>{"ok"});
  // As a killed engine leaves it: the next start reads the whole file.
  std::ofstream(db::run_marker_path(file)) << "";
  const std::string before = read_file(file);

  RefusedStart start(data);
  ASSERT_TRUE(start.code) << "the engine started on a damaged database";
  EXPECT_NE(*start.code, 0);
  ASSERT_TRUE(logged(start.engine, kDamagedMsg)) << start.engine.stderr_text();
  const auto lines = lines_with(start.engine, kDamagedMsg);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["path"], file.string());
  const std::string problem = lines[0].value("problem", "");
  EXPECT_NE(problem.find("page"), std::string::npos) << problem;
  EXPECT_LE(text::cp_len(problem), 200u);
  EXPECT_TRUE(lines_with(start.engine, "기동 작업 실패").empty());

  EXPECT_EQ(read_file(file), before);
  for (const auto& e : fs::directory_iterator(data)) {
    EXPECT_NE(e.path().extension(), ".bak") << e.path();
  }
}

TEST(DataFolder, OnlyAnOrderlyEndRemovesTheRunMarker) {
  TempDir dir("vl-run-marker");
  const fs::path data = dir.path() / "data";
  const fs::path marker = db::run_marker_path(data / "vellora.sqlite3");
  {
    EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}});
    ASSERT_TRUE(engine.wait_for_log([](const json& l) { return l.value("msg", "") == "DB 준비"; }));
    EXPECT_TRUE(fs::exists(marker));
    engine.send_line("shutdown");
    ASSERT_TRUE(engine.wait_exit(10s));
  }
  EXPECT_FALSE(fs::exists(marker));
  {
    EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}});
    ASSERT_TRUE(engine.wait_for_log([](const json& l) { return l.value("msg", "") == "DB 준비"; }));
    EXPECT_TRUE(
        lines_with(engine, "지난 실행이 정상 종료되지 않아 DB 파일 전체를 검사한다").empty());
    engine.child().kill();
    ASSERT_TRUE(engine.wait_exit(10s));
  }
  EXPECT_TRUE(fs::exists(marker));
  EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}});
  EXPECT_TRUE(logged(engine, "지난 실행이 정상 종료되지 않아 DB 파일 전체를 검사한다"));
}

// Copies an intake left when the engine died mid-way go at the next start, named in the log.
TEST(DataFolder, TheStartRemovesPhotoCopiesNoFolderNames) {
  TempDir dir("vl-stranded-start");
  const fs::path blogs = dir.path() / "blogs";
  const std::string stranded = "fld_0123456789abcdef0123456789abcdef";
  fs::create_directories(blogs / stranded);
  std::ofstream(blogs / stranded / "a.jpg") << "photo";
  fs::create_directories(blogs / "owner's own");
  EngineProcess engine(
      {.env = {{"VL_DATA_DIR", (dir.path() / "data").string()}, {"VL_BLOGS_DIR", blogs.string()}}});
  ASSERT_TRUE(logged(engine, "행 없이 남은 사진 복사본을 지웠다")) << engine.stderr_text();
  EXPECT_EQ(lines_with(engine, "행 없이 남은 사진 복사본을 지웠다")[0]["folderId"], stranded);
  EXPECT_FALSE(fs::exists(blogs / stranded));
  EXPECT_TRUE(fs::exists(blogs / "owner's own"));
}

TEST(DataFolder, ReadOnlyDatabaseOrFolderStopsTheStart) {
  if (!file_modes_bind_us(TempDir("vl-readonly"))) {
    GTEST_SKIP() << "file modes do not bind this user (root); the read-only check is tested "
                    "through a read-only connection in the unit tests";
  }
  using P = fs::perms;
  const P read_only_file = P::owner_read | P::group_read | P::others_read;
  const P read_only_folder = read_only_file | P::owner_exec | P::group_exec | P::others_exec;
  struct Case {
    const char* label;
    bool folder;  // else the database file
    const char* msg;
    const char* field;
  };
  const Case cases[] = {
      {"database file 0444", false, kReadOnlyMsg, "path"},
      {"data folder 0555", true, kFolderReadOnlyMsg, "data_dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("vl-readonly");
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    const fs::path file = data / "vellora.sqlite3";
    make_migrated_database(file);
    dir.write("data/engine.lock", "");  // as a run before would have left it
    fs::permissions(c.folder ? data : file, c.folder ? read_only_folder : read_only_file);
    const std::string before = read_file(file);

    RefusedStart start(data);
    fs::permissions(data, P::owner_all);  // so the folder can be removed
    ASSERT_TRUE(start.code) << "the engine started read-only";
    EXPECT_NE(*start.code, 0);
    // A folder is refused before the handshake; the database is checked with the start-up tasks.
    if (c.folder) {
      EXPECT_EQ(start.engine.first_line(), "");
    }
    ASSERT_TRUE(logged(start.engine, c.msg)) << start.engine.stderr_text();
    const auto line = lines_with(start.engine, c.msg)[0];
    EXPECT_EQ(line["level"], "error");
    EXPECT_EQ(line[c.field], (c.folder ? data : file).string());
    EXPECT_EQ(read_file(file), before);
  }
}

TEST(DataFolder, SecondEngineOnTheSameFolderStopsBeforeItsHandshake) {
  EngineProcess first;
  ASSERT_TRUE(logged(first, "DB 준비"));

  RefusedStart second(first.data_dir());
  ASSERT_TRUE(second.code) << "two engines run on one data folder";
  EXPECT_NE(*second.code, 0);
  EXPECT_EQ(second.engine.first_line(), "");
  ASSERT_TRUE(logged(second.engine, kFolderInUseMsg)) << second.engine.stderr_text();
  const auto lines = lines_with(second.engine, kFolderInUseMsg);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["data_dir"], first.data_dir().string());
  EXPECT_TRUE(lines_with(second.engine, "마이그레이션 실패").empty());

  // The first one is not disturbed.
  auto r = first.client().Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(DataFolder, FolderIsFreeAgainWhenTheEngineHoldingItIsKilled) {
  TempDir dir("vl-lock");
  const fs::path data = dir.path() / "data";
  {
    EngineProcess killed({.env = {{"VL_DATA_DIR", data.string()}}});
    ASSERT_TRUE(logged(killed, "DB 준비"));
    killed.child().kill();
    killed.child().wait();
  }
  EngineProcess next({.env = {{"VL_DATA_DIR", data.string()}}});
  EXPECT_TRUE(logged(next, "DB 준비")) << next.stderr_text();
  EXPECT_EQ(next.client().Get("/health")->status, 200);
}

TEST(DataFolder, FreshDataFolderAndItsFilesAreTheOwnersOnly) {
  TempDir dir("vl-modes");
  const fs::path data = dir.path() / "fresh" / "data";
  EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}});
  ASSERT_TRUE(logged(engine, "DB 준비"));
  EXPECT_EQ(mode_of(data), "0700");
  ASSERT_TRUE(fs::exists(data / "vellora.sqlite3"));
  ASSERT_TRUE(fs::exists(data / "engine.lock"));
  // Whatever else the engine has made by now (the database's side files come and go).
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(mode_of(e.path()), e.is_directory() ? "0700" : "0600");
  }
  EXPECT_TRUE(lines_with(engine, kFolderTightenedMsg).empty());
}

TEST(DataFolder, ExistingFolderAndDatabaseOpenToOthersAreTightenedOnce) {
  TempDir dir("vl-tighten");
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path file = data / "vellora.sqlite3";
  make_migrated_database(file);
  const fs::perms all_read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file, all_read | fs::perms::owner_write);
  {
    EngineProcess engine({.env = {{"VL_DATA_DIR", data.string()}}});
    ASSERT_TRUE(logged(engine, "DB 준비"));
    EXPECT_EQ(mode_of(data), "0700");
    EXPECT_EQ(mode_of(file), "0600");
    const auto lines = lines_with(engine, kFolderTightenedMsg);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "info");
    EXPECT_EQ(lines[0]["data_dir"], data.string());
  }
  EngineProcess again({.env = {{"VL_DATA_DIR", data.string()}}});
  ASSERT_TRUE(logged(again, "DB 준비"));
  EXPECT_TRUE(lines_with(again, kFolderTightenedMsg).empty());
}

}  // namespace
}  // namespace vl::test
