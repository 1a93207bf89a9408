/*
 * Covers taking in photos and the folder routes around it: creating, reading, listing and
 * reordering. Each test makes source files in one temporary directory, posts their paths, and
 * compares the JSON, the rows in SQLite and the files under the server's photo root. The fixture's
 * pipeline callback merely records the folder ids it is handed, so a new folder stays "ready" and
 * can be compared at leisure. Refusals are checked from both sides, by the message given and by a
 * photo store that looks the same as before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/repo/events.hpp"
#include "db/repo/folders.hpp"
#include "db/session.hpp"
#include "platform/system.hpp"
#include "support/api_server.hpp"
#include "support/manual_clock.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

namespace fs = std::filesystem;
using test::body_of;

class FolderRoutes : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the server object already exists when the database
  // is configured, but it is not started until SetUp.
  FolderRoutes() { db::configure(db_dir / "vellora.sqlite3"); }
  ~FolderRoutes() override { db::reset_for_tests(); }
  void SetUp() override { server.start(); }

  httplib::Result create(const Json& body) {
    return server.client().Post("/folders", body.dump(), "application/json");
  }
  // What a photo named `name` holds when made by `photo`: its kind's first bytes, then `body`.
  static std::string media(const std::string& name, const std::string& body) {
    const std::string ext = fs::path(name).extension().string();
    // The opening bytes matter because files are judged by content as well as by name; a bare text
    // named .jpg is refused further down.
    if (ext == ".png") return "\x89PNG\r\n\x1A\n" + body;
    // The length is given because these bytes begin with NUL, and a plain literal would end there
    // as an empty string.
    if (ext == ".mp4") return std::string("\0\0\0\x18", 4) + "ftypmp42" + body;
    if (ext == ".jpg") return "\xFF\xD8\xFF" + body;
    // Other endings, such as ".HEIC" or ".tif", get the body unchanged. The comparison is
    // case-sensitive.
    return body;
  }
  // A source photo on the owner's PC; its path as the shell sends it.
  std::string photo(const std::string& relative, const std::string& content) {
    return platform::path_to_utf8(sources.write(relative, media(relative, content)));
  }
  // Writes the kind's first bytes and then stretches the file to the exact size, so the size is
  // the one thing wrong with it and no megabytes have to be written.
  std::string sparse_photo(const std::string& relative, std::uintmax_t bytes) {
    const fs::path p = sources.write(relative, media(relative, ""));
    fs::resize_file(p, bytes);
    return platform::path_to_utf8(p);
  }
  // A file as it is, whatever its name claims.
  std::string raw_file(const std::string& relative, const std::string& content) {
    return platform::path_to_utf8(sources.write(relative, content));
  }
  // Every file and folder under the store's root.
  std::set<std::string> store_listing() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(server.photos_root())) {
      out.insert(platform::path_to_utf8(fs::relative(e.path(), server.photos_root())));
    }
    return out;
  }
  // Sends force, so photos with contents used before do not lead to the duplicate question. A
  // refusal is reported here, but the helper still reads the id.
  std::string created_id(const std::vector<std::string>& paths) {
    auto r = create({{"keyword", "성수동 카페"}, {"photos", paths}, {"force", true}});
    EXPECT_EQ(r->status, 201) << r->body;
    return body_of(r)["folderId"];
  }
  // Waits up to five seconds for the callback to report this id. The list is checked under the
  // lock before waiting, so a run reported earlier is not missed.
  bool pipeline_ran_for(const std::string& id) {
    std::unique_lock lock(run_mutex);
    return run_cv.wait_for(lock, std::chrono::seconds(5),
                           [&] { return std::find(runs.begin(), runs.end(), id) != runs.end(); });
  }

  // The first member, so it is capturing before the server is built and until after it is
  // destroyed.
  test::LogCapture logs;
  test::TempDir db_dir{"vl-folders-db"};
  test::TempDir sources{"vl-folders-src"};
  // The mutex, the condition variable and the list stand before the server because its callback
  // uses them from another thread; they must outlive it.
  std::mutex run_mutex;
  std::condition_variable run_cv;
  std::vector<std::string> runs;
  test::ApiServer server{{test::ApiServer::kToken, false, false, false},
                         test::ApiServer::hermetic(),
                         [this](db::Db&, const std::string& id) {
                           std::lock_guard lock(run_mutex);
                           runs.push_back(id);
                           run_cv.notify_all();
                         }};
};

// Follows one successful request from paths to files, rows, event and pipeline. The two
// IMG_0001.jpg files differ in content and are both kept, the second as IMG_0001_2.jpg; the copy
// has the first one's content under another name and is dropped, leaving three.
TEST_F(FolderRoutes, FourPathsFromTwoFoldersBecomeThreeStoredPhotos) {
  const auto morning = photo("아침/IMG_0001.jpg", "morning photo");
  const auto evening = photo("저녁/IMG_0001.jpg", "evening photo");
  const auto korean = photo("사진 (1).png", "png photo");
  const auto again = photo("복사본/IMG_0001 copy.jpg", "morning photo");
  // 1 May 2025, 03:00 UTC: an old, fixed time that a freshly written copy could not have by
  // accident.
  const auto taken = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::year{2025} / 5 / 1}) +
      std::chrono::hours(3));
  fs::last_write_time(platform::path_from_utf8(morning), taken);

  // The keyword has outer spaces, a no-break space and a doubled space inside; it comes back as
  // two words with one plain space.
  auto r =
      create({{"keyword", " 성수동\u00a0 카페 "}, {"photos", {morning, evening, korean, again}}});
  ASSERT_EQ(r->status, 201) << r->body;
  const Json d = body_of(r);
  const std::string id = d["folderId"];
  EXPECT_EQ(id.rfind("fld_", 0), 0u);
  EXPECT_EQ(d["dirName"], id);
  EXPECT_EQ(d["baseName"], id);
  EXPECT_EQ(d["keyword"], "성수동 카페");
  EXPECT_EQ(d["status"], "ready");
  EXPECT_EQ(d["photoCount"], 3);
  EXPECT_EQ(d["unsupportedCount"], 0);
  EXPECT_EQ(d["usedPhotoCount"], 3);
  EXPECT_EQ(d["mode"], "publish");
  EXPECT_EQ(d["visibility"], "private");
  EXPECT_EQ(d["source"], "");
  EXPECT_EQ(d["unverified"], Json::array());
  EXPECT_EQ(d["publicBlocked"], Json::array());
  EXPECT_TRUE(d["error"].is_null());
  EXPECT_EQ(d["fromDraft"], false);
  EXPECT_TRUE(d["place"].is_null());

  struct Stored {
    const char* name;
    const char* content;
  };
  // In the order the paths were sent. The third name shows the space and brackets of "사진 (1).png"
  // turned into "사진-1.png".
  const Stored expected[] = {{"IMG_0001.jpg", "morning photo"},
                             {"IMG_0001_2.jpg", "evening photo"},
                             {"사진-1.png", "png photo"}};
  ASSERT_EQ(d["photos"].size(), 3u);
  const fs::path dir = server.photos_root() / platform::path_from_utf8(id);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    const Json& p = d["photos"][i];
    EXPECT_EQ(p["fileName"], expected[i].name);
    EXPECT_EQ(p["ordinal"], i);
    // The stored names keep their endings, so media() rebuilds the same bytes from them.
    const std::string content = media(expected[i].name, expected[i].content);
    EXPECT_EQ(p["bytes"], content.size());
    EXPECT_TRUE(p["category"].is_null());
    EXPECT_EQ(test::read_file(dir / platform::path_from_utf8(expected[i].name)), content);
  }
  // The copy carries the source's modification time.
  EXPECT_EQ(fs::last_write_time(dir / "IMG_0001.jpg"), taken);
  // Counts the directory itself, so a leftover temporary file would show.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  db::Db conn = db::connection();
  const auto events = db::repo::events::list_since(conn, db::EventEntity::folder, id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "folder_created");
  EXPECT_EQ(events[0].message, "사진 3장을 받았습니다. 곧 글쓰기를 시작합니다.");
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"ready"})");
  // The pipeline is handed the folder once the answer is out.
  EXPECT_TRUE(pipeline_ran_for(id));
  // Reading the folder back gives the same JSON as creating it; the recording pipeline has not
  // changed the row.
  EXPECT_EQ(body_of(server.client().Get("/folders/" + id)), d);
}

// Compares the raw bytes on the socket, chunk framing included, which a client library would have
// taken apart.
TEST_F(FolderRoutes, TheStreamShowsANewFolderFirstByteForByte) {
  test::RawConnection stream(server.port());
  stream.send(test::raw_request("GET", "/folders/events"));
  ASSERT_TRUE(stream.read_until("\r\n\r\n"));  // the head: the cursor is now fixed
  // Created after the stream's head has arrived, so its event falls behind the cursor and must be
  // sent.
  const std::string id = created_id({photo("s1.jpg", "one"), photo("s2.jpg", "two")});
  db::Db conn = db::connection();
  // Creating the folder stored the newest event, so the highest id is the one the frame must
  // carry.
  const auto event_id = conn.query_one("SELECT MAX(id) AS id FROM events")->get<std::int64_t>("id");
  const std::string frame = "id: " + std::to_string(event_id) +
                            "\nevent: progress\ndata: {\"folderId\":\"" + id +
                            "\",\"status\":\"ready\",\"message\":\"사진 2장을 받았습니다. 곧 "
                            "글쓰기를 시작합니다.\",\"phase\":null,\"percent\":null,"
                            "\"untilPercent\":null,\"expectedSeconds\":null,\"promiseSeconds\":"
                            "null,\"waitSeconds\":null}\n\n";
  // The frame travels as one chunk: its size line, the frame, a line end.
  const auto got = stream.read_until("\n\n");
  ASSERT_TRUE(got);
  // The first line end closes the chunk's size line; the frame starts two characters later.
  const auto size_end = got->find("\r\n");
  ASSERT_NE(size_end, std::string::npos);
  EXPECT_EQ(got->substr(size_end + 2), frame);
}

// Photos already used for a folder lead to a 409 that names that folder, whether it is listed or
// hidden. Nothing is copied until the caller repeats the request with force.
TEST_F(FolderRoutes, TheSamePhotosAskFirstEvenForAHiddenFolderAndForceWritesAgain) {
  const auto a = photo("a.jpg", "photo a");
  const auto b = photo("b.jpg", "photo b");
  auto first = create({{"keyword", "카페"}, {"photos", {a, b}}});
  ASSERT_EQ(first->status, 201);
  const std::string first_id = body_of(first)["folderId"];
  // Taken after the first folder is stored, so later comparisons show whether a refused request
  // added files.
  const auto listing = store_listing();

  // The second pass works on the same folder, which by then is published and hidden.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "listed");
    if (hidden) {
      db::Db conn = db::connection();
      // Only a folder no run holds can be hidden: a published one, say.
      db::repo::folders::set_status(conn, first_id, db::FolderStatus::published);
      ASSERT_TRUE(db::repo::folders::hide(conn, first_id));
    }
    // The same two photos in the opposite order with another keyword: neither makes the set a new
    // one.
    auto r = create({{"keyword", "카페 다시"}, {"photos", {b, a}}});
    ASSERT_EQ(r->status, 409);
    const Json e = body_of(r);
    EXPECT_EQ(e["code"], "folders.duplicate_photos");
    EXPECT_EQ(e["message"], "같은 사진으로 이미 쓴 글이 있습니다. 그래도 새로 쓰시겠어요?");
    // The detail carries the earlier folder's id, so a caller can lead the user to it.
    EXPECT_EQ(e["detail"], first_id);
    EXPECT_EQ(store_listing(), listing);
  }

  auto forced = create({{"keyword", "카페 다시"}, {"photos", {b, a}}, {"force", true}});
  ASSERT_EQ(forced->status, 201);
  EXPECT_NE(body_of(forced)["folderId"], first_id);
  EXPECT_EQ(body_of(forced)["photoCount"], 2);
}

// Each refused request must give its exact code, message and detail, and leave the photo store's
// listing and the folder list untouched. The sources are prepared first, then one table runs
// through unusable files, bad paths and bad fields.
TEST_F(FolderRoutes, RefusalsSayWhyAndLeaveTheStoreAsItWas) {
  const auto note = raw_file("notes.txt", "text");
  const auto missing = platform::path_to_utf8(sources / "missing.jpg");
  const auto missing_too = platform::path_to_utf8(sources / "없는사진.png");
  const auto folder = platform::path_to_utf8(sources / "folder.jpg");
  // A directory with a picture's name: the ending alone does not make it a photo.
  fs::create_directories(sources / "folder.jpg");
  // 26214400 bytes are 25 MiB, hence "25MB" in the message.
  const auto big = sparse_photo("big.jpg", 26214400);
  // 20 MiB are 20971520 bytes, so this is one too many. APictureOfExactlyTwentyMebibytesIsTaken
  // covers the other side of the limit.
  const auto one_over = sparse_photo("one-over.png", 20971521);
  // About 1126.4 MiB, shown as 1126MB, and over the 1 GiB allowed for a video.
  const auto big_video = sparse_photo("big.mp4", 1181116006);
  const auto heic = photo("IMG_1.HEIC", "heic");
  const auto tif = photo("scan.tif", "tif");
  // A good photo, so in the cases that use it the refusal must come from another field.
  const auto ok = photo("ok.jpg", "fine");
  const Json sponsor_base = {{"name", "브루어리"}, {"benefits", {"free"}}};
  // Files whose names claim a photo.
  const auto text_as_jpg = raw_file("memo.jpg", "이건 글입니다");
  // The length keeps the NUL bytes inside. The container's opening letters are those a WebP file
  // has, but the kind after them is WAVE, so checking the first four bytes would not be enough.
  const auto riff_audio = raw_file("sound.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  const auto text_as_mp4 = raw_file("clip.mp4", "not a video at all");
  const auto empty = raw_file("empty.jpg", "");
  const fs::path passwd_link = sources / "passwd.jpg", environ_link = sources / "environ.png";
  fs::create_symlink("/etc/passwd", passwd_link);
  fs::create_symlink("/proc/self/environ", environ_link);
  const fs::path photo_link = sources / "link-to-ok.jpg";
  // This link leads to an acceptable photo and is still refused: being a link is the reason, not
  // its target.
  fs::create_symlink(platform::path_from_utf8(ok), photo_link);
  const fs::path fifo = sources / "fifo.jpg";
  // Opening a FIFO for reading normally blocks until someone writes to it, so code that opened it
  // before looking at its type would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Resolved against the engine's working folder, wherever that is.
  const auto relative = platform::path_to_utf8(fs::relative(platform::path_from_utf8(ok)));
  // Guards the case itself: were the path absolute, it would name a good photo and prove nothing.
  ASSERT_FALSE(platform::path_from_utf8(relative).is_absolute());

  struct Case {
    const char* name;
    Json body;
    int status;
    const char* code;
    std::string message;
    // Null unless a case names fields: unusable photos and missing basics are explained in the
    // message, while contract errors list the offending fields here.
    Json detail = nullptr;
  };
  const std::string no_usable = "쓸 수 있는 사진이 없습니다. ";
  const std::string contract_message = "요청 형식이 계약과 맞지 않는다.";
  // In the mixed case a reason appears once, where it first occurs, so two missing files give one
  // sentence. The HEIC sentence is the exception: it comes last, after the video's, and counts the
  // .HEIC and the .tif together as two. Field paths count from zero, so with four paths of which
  // the second is good, the detail names photos.0, photos.2 and photos.3. Length cases sit one
  // past the limit, such as 101 characters for a keyword and 2001 for a memo.
  const std::vector<Case> cases = {
      {"blank keyword",
       {{"keyword", " \u3000\n"}, {"photos", {ok}}},
       422,
       "folders.keyword_required",
       "무엇에 대해 쓸지 넣어주세요."},
      {"no photos",
       {{"keyword", "카페"}},
       422,
       "folders.photos_required",
       "사진을 한 장 이상 넣어주세요."},
      {"place without a place",
       {{"keyword", "카페"}, {"photos", {ok}}, {"source", "place"}, {"placeId", "  "}},
       422,
       "folders.place_unverified",
       "[장소 찾기] 로 장소를 먼저 골라 주세요. 네이버 지도에서 그곳이 맞는지 골라야 글을 "
       "만듭니다."},
      {"only a HEIC",
       {{"keyword", "카페"}, {"photos", {heic}}},
       422,
       "folders.no_usable_photo",
       no_usable +
           "아이폰 HEIC 사진 1장은 이 PC 에서 열지 못했습니다 — JPG 로 바꿔 다시 넣어 주세요."},
      {"every kind of refusal, reasons once each in path order",
       {{"keyword", "카페"},
        {"photos", {note, missing, big, missing_too, heic, big_video, folder, tif}}},
       422,
       "folders.no_usable_photo",
       no_usable +
           "사진 · 동영상 파일이 아닙니다. 파일을 찾지 못했습니다. 너무 큽니다 (25MB, 20MB까지). "
           "동영상이 너무 큽니다 (1126MB, 1GB까지). 아이폰 HEIC 사진 2장은 이 PC 에서 열지 "
           "못했습니다 — JPG 로 바꿔 다시 넣어 주세요."},
      {"one byte over 20 MiB",
       {{"keyword", "카페"}, {"photos", {one_over}}},
       422,
       "folders.no_usable_photo",
       no_usable + "너무 큽니다 (20MB, 20MB까지)."},
      {"a text file named as a picture",
       {{"keyword", "카페"}, {"photos", {text_as_jpg}}},
       422,
       "folders.no_usable_photo",
       no_usable + "사진 · 동영상 파일이 아닙니다."},
      {"a sound file named as a WebP picture, a text named as a video",
       {{"keyword", "카페"}, {"photos", {riff_audio, text_as_mp4}}},
       422,
       "folders.no_usable_photo",
       no_usable + "사진 · 동영상 파일이 아닙니다."},
      {"an empty file",
       {{"keyword", "카페"}, {"photos", {empty}}},
       422,
       "folders.no_usable_photo",
       no_usable + "빈 파일입니다."},
      {"links, even to a photo",
       {{"keyword", "카페"},
        {"photos",
         {platform::path_to_utf8(passwd_link), platform::path_to_utf8(environ_link),
          platform::path_to_utf8(photo_link)}}},
       422,
       "folders.no_usable_photo",
       no_usable + "바로 가기(링크)는 받지 않습니다."},
      {"a FIFO is not waited on",
       {{"keyword", "카페"}, {"photos", {platform::path_to_utf8(fifo)}}},
       422,
       "folders.no_usable_photo",
       no_usable + "파일을 찾지 못했습니다."},
      {"a relative path",
       {{"keyword", "카페"}, {"photos", {relative}}},
       422,
       "folders.no_usable_photo",
       no_usable + "전체 경로가 아닙니다."},
      {"a NUL in a path, before anything is read",
       {{"keyword", "카페"}, {"photos", {ok, "/etc/shadow" + std::string(1, '\0') + ".jpg"}}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: photos.1"},
      {"control characters in paths",
       {{"keyword", "카페"},
        {"photos", {ok + std::string(1, '\x1b'), ok, ok + "\n", ok + "\u0085"}}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: photos.0, photos.2, photos.3"},
      {"keyword of zero-width characters only",
       {{"keyword", "\u200b \u200c\u3000\u200d\ufeff"}, {"photos", {ok}}},
       422,
       "folders.keyword_required",
       "무엇에 대해 쓸지 넣어주세요."},
      {"keyword over 100",
       {{"keyword", std::string(101, 'k')}, {"photos", {ok}}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: keyword"},
      {"place id of three digits",
       {{"keyword", "카페"}, {"photos", {ok}}, {"source", "place"}, {"placeId", "123"}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: placeId"},
      {"place id of 21 digits, with a memo",
       {{"keyword", "카페"},
        {"photos", {ok}},
        {"source", "memo"},
        {"placeId", std::string(21, '7')}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: placeId"},
      {"place id with more than digits",
       {{"keyword", "카페"}, {"photos", {ok}}, {"placeId", "1234 OR 1=1"}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: placeId"},
      {"place id of wide digits",
       {{"keyword", "카페"}, {"photos", {ok}}, {"placeId", "１２３４"}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: placeId"},
      {"publishAt not a date",
       {{"keyword", "카페"}, {"photos", {ok}}, {"publishAt", "내일 아침"}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: publishAt"},
      {"title over 100",
       {{"keyword", "카페"}, {"photos", {ok}}, {"title", std::string(101, 't')}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: title"},
      {"memo over 2000",
       {{"keyword", "카페"}, {"photos", {ok}}, {"factsMemo", std::string(2001, 'm')}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: factsMemo"},
      {"four references",
       {{"keyword", "카페"}, {"photos", {ok}}, {"referenceIds", {"r1", "r2", "r3", "r4"}}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: referenceIds"},
      {"unknown field",
       {{"keyword", "카페"}, {"photoPaths", {ok}}},
       422,
       "request.invalid",
       contract_message,
       "문제 필드: photoPaths"},
      {"sponsor without a name",
       {{"keyword", "카페"},
        {"photos", {ok}},
        {"sponsor", {{"name", " \u3000"}, {"benefits", {"free"}}}}},
       422,
       "request.invalid",
       "제공한 곳을 적어 주세요.",
       "문제 필드: sponsor.name"},
      {"fee wording without a fee",
       {{"keyword", "카페"},
        {"photos", {ok}},
        {"sponsor", {{"name", "브루어리"}, {"benefits", {"free", "discount"}}, {"style", "c"}}}},
       422,
       "request.invalid",
       "원고료 문구(c)는 받은 것에 원고료가 있을 때만 고를 수 있습니다.",
       "문제 필드: sponsor.style"},
  };
  // Taken once before the loop, so files left by any case would also show up in the cases after
  // it.
  const auto listing = store_listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = create(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    Json e = body_of(r);  // not const: a member missing from a wrong answer reads as null
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["detail"], c.detail);
    EXPECT_EQ(store_listing(), listing);
  }
  // None of the refusals left a folder in the list.
  EXPECT_EQ(body_of(server.client().Get("/folders"))["total"], 0);
}

// Makes the database fail late: the photos are acceptable, but storing the folder is refused. The
// copies made for it must be gone again, or they would lie in the store with no folder that owns
// them.
TEST_F(FolderRoutes, ARefusalAfterCopyingTakesTheCopiesAway) {
  {
    db::Db conn = db::connection();
    // Aborts every insert into blog_folders, which turns the request into a 500.
    conn.exec(
        "CREATE TRIGGER refuse_folders BEFORE INSERT ON blog_folders BEGIN SELECT "
        "RAISE(ABORT, 'refused'); END");
  }
  const auto listing = store_listing();
  auto r = create({{"keyword", "카페"}, {"photos", {photo("a.jpg", "a"), photo("b.jpg", "b")}}});
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(store_listing(), listing);
}

// While the store is being moved, a request is refused with a 400 and copies nothing. Once the
// move is over, the very same request is accepted.
TEST_F(FolderRoutes, NothingIsTakenInWhileThePhotoStoreMoves) {
  const auto ok = photo("ok.jpg", "fine");
  const auto listing = store_listing();
  {
    // The move lasts as long as this object lives, so the end of the block finishes it.
    const auto moving = server.photos().moving();
    auto r = create({{"keyword", "카페"}, {"photos", {ok}}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_of(r)["code"], "folders.store_moving");
    EXPECT_EQ(body_of(r)["message"],
              "사진을 다른 폴더로 옮기는 중입니다. 끝난 뒤에 다시 눌러주세요.");
    EXPECT_EQ(store_listing(), listing);
  }
  EXPECT_EQ(create({{"keyword", "카페"}, {"photos", {ok}}})->status, 201);
}

// Ten videos are the most one folder takes. Of eleven videos and a picture, eleven files are kept:
// the first ten videos and the picture, although it comes after the video left out.
TEST_F(FolderRoutes, TheEleventhVideoIsLeftOut) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 11; ++i) {
    // Pads to two digits, giving clip01 to clip11. Each clip also has its own content, so none is
    // dropped as a copy.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    paths.push_back(photo("clip" + n + ".mp4", "video " + n));
  }
  paths.push_back(photo("photo.jpg", "picture"));
  auto r = create({{"keyword", "카페"}, {"photos", paths}});
  ASSERT_EQ(r->status, 201) << r->body;
  const Json d = body_of(r);
  EXPECT_EQ(d["photoCount"], 11);
  std::vector<std::string> names;
  for (const auto& p : d["photos"]) names.push_back(p["fileName"]);
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(names.back(), "photo.jpg");
  EXPECT_EQ(std::count(names.begin(), names.end(), "clip11.mp4"), 0);
}

// 20 × 1024 × 1024 = 20971520 bytes: the limit itself is still allowed, one byte more is not.
TEST_F(FolderRoutes, APictureOfExactlyTwentyMebibytesIsTaken) {
  auto r = create({{"keyword", "카페"}, {"photos", {sparse_photo("limit.jpg", 20971520)}}});
  ASSERT_EQ(r->status, 201) << r->body;
  EXPECT_EQ(body_of(r)["photos"][0]["bytes"], 20971520);
}

// What the chosen source does to two other fields that are sent in each case. A memo empties the
// place id and keeps the business card; a place keeps the id and drops the card; with no source
// the id stays and the card is dropped. The remaining fields are the same throughout and show how
// text is tidied before it is stored.
TEST_F(FolderRoutes, TheFactsSourceDecidesPlaceAndBusinessCard) {
  // Pins today to 1 July 2026, so the publish time of 1 August sent below is still ahead.
  test::ScopedClock scoped{
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-01T00:00:00Z"))};
  struct Case {
    const char* name;
    Json source;
    const char* place_id;
    std::optional<db::FolderSource> stored_source;
    const char* stored_place_id;
    bool stored_with_business;
  };
  // The ids also mark the accepted range: four digits and twenty pass here, while three and
  // twenty-one are refused in the refusals test. Spaces around an id are trimmed.
  const std::vector<Case> cases = {
      {"memo drops the place", "memo", "1234", db::FolderSource::memo, "", true},
      {"place drops the business card", "place", " 1234 ", db::FolderSource::place, "1234", false},
      {"no source keeps the place, not the card", nullptr, " 5555", std::nullopt, "5555", false},
      {"twenty digits", nullptr, "12345678901234567890", std::nullopt, "12345678901234567890",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The photo's content is the case name, so the cases do not count as the same photos. The
    // publish time goes in as publish_at, not publishAt, and is accepted under that name too.
    auto r = create({{"keyword", "카페"},
                     {"photos", {photo(std::string(c.name) + ".jpg", c.name)}},
                     {"source", c.source},
                     {"placeId", c.place_id},
                     {"withBusiness", true},
                     {"factsMemo", "  주차 2대 가능 \n"},
                     {"title", " 성수동   카페 "},
                     {"headings", {" 메뉴 ", ""}},
                     {"referenceIds", {"ref_1"}},
                     {"mode", "draft"},
                     {"visibility", "neighbor"},
                     {"publish_at", "2026-08-01T18:30:00+09:00"},
                     {"useReference", false}});
    ASSERT_EQ(r->status, 201) << r->body;
    db::Db conn = db::connection();
    const auto row = db::repo::folders::get_row(conn, body_of(r)["folderId"].get<std::string>());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source, c.stored_source);
    EXPECT_EQ(row->place_id, c.stored_place_id);
    EXPECT_EQ(row->with_business, c.stored_with_business);
    // The memo is trimmed at its ends; the title below also has its inner run of spaces reduced to
    // one.
    EXPECT_EQ(row->facts_memo, "주차 2대 가능");
    EXPECT_EQ(row->title, "성수동 카페");
    // The blank heading is dropped and the other one trimmed.
    EXPECT_EQ(row->headings, std::vector<std::string>{"메뉴"});
    EXPECT_EQ(row->reference_ids, std::vector<std::string>{"ref_1"});
    EXPECT_EQ(row->mode, db::PublishMode::draft);
    EXPECT_EQ(row->visibility, db::PostVisibility::neighbor);
    EXPECT_EQ(row->publish_at, "2026-08-01T18:30:00+09:00");
    EXPECT_FALSE(row->use_reference);
    EXPECT_EQ(row->status, db::FolderStatus::ready);
  }
}

// The clock stands at 00:00 UTC, which is 09:00 in Korea, so a time without an offset has to be
// later than 09:00 that day. 09:00:01 is one second ahead and accepted; 08:59 is over.
TEST_F(FolderRoutes, AScheduleWithoutOffsetIsKoreanTimeAndNoneLiesInThePast) {
  test::ScopedClock scoped{
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-01T00:00:00Z"))};
  struct Case {
    const char* sent;
    const char* stored;  // null: refused
  };
  // A time sent with an offset is stored exactly as sent. One without is completed to milliseconds
  // and +09:00, and may use a space or leave out the seconds. A bare date means midnight in Korea,
  // nine hours before the clock's now.
  const std::vector<Case> cases = {
      {"2026-08-01T18:30:00+09:00", "2026-08-01T18:30:00+09:00"},
      {"2026-07-01T00:00:01Z", "2026-07-01T00:00:01Z"},
      {"2026-08-01T18:30:00", "2026-08-01T18:30:00.000+09:00"},
      {"2026-08-01 18:30", "2026-08-01T18:30:00.000+09:00"},
      {"2026-07-01T09:00:01", "2026-07-01T09:00:01.000+09:00"},
      // As UTC these would lie ahead; as Korean time they are over.
      {"2026-07-01T08:59", nullptr},
      {"2026-07-01", nullptr},
      {"2026-06-30T23:59:59Z", nullptr},
      {"2026-07-01T08:59:59+09:00", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = create({{"keyword", "카페"},
                     {"photos", {photo("schedule" + std::to_string(++n) + ".jpg", c.sent)}},
                     {"publishAt", c.sent}});
    ASSERT_TRUE(r);
    if (!c.stored) {
      EXPECT_EQ(r->status, 422);
      Json e = body_of(r);
      EXPECT_EQ(e["code"], "request.invalid");
      EXPECT_EQ(e["message"], "예약 시간이 이미 지났습니다.");
      EXPECT_EQ(e["detail"], "문제 필드: publishAt");
      continue;
    }
    ASSERT_EQ(r->status, 201) << r->body;
    EXPECT_EQ(body_of(r)["publishAt"], c.stored);
    db::Db conn = db::connection();
    const auto row = db::repo::folders::get_row(conn, body_of(r)["folderId"].get<std::string>());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->publish_at, c.stored);
  }
  // Five accepted times made five folders; the four refused ones made none.
  EXPECT_EQ(body_of(server.client().Get("/folders"))["total"], 5);
}

// The request names the photos to put first, in its own order. Those it leaves out follow in the
// order they had, so naming b and a turns a, b, c, d into b, a, c, d.
TEST_F(FolderRoutes, ReorderingPutsTheNamedPhotosFirst) {
  const std::string id = created_id(
      {photo("a.jpg", "a"), photo("b.jpg", "b"), photo("c.jpg", "c"), photo("d.jpg", "d")});
  auto r = server.client().Put("/folders/" + id + "/photos", R"({"fileNames":["b.jpg","a.jpg"]})",
                               "application/json");
  ASSERT_EQ(r->status, 200) << r->body;
  std::vector<std::string> order;
  const Json d = body_of(r);
  for (const auto& p : d["photos"]) order.push_back(p["fileName"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b.jpg", "a.jpg", "c.jpg", "d.jpg"}));
  // The explicit length keeps the NUL inside the name. Without it the string would end at "c.jpg",
  // a photo that exists, and the refusal would not be tested.
  const Json cut = {{"fileNames", {"a.jpg", std::string("c.jpg\0.txt", 11)}}};
  auto refused = server.client().Put("/folders/" + id + "/photos", cut.dump(), "application/json");
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(body_of(refused)["detail"], "문제 필드: fileNames.1");

  // The requests are sent while this array is being built; the loop just looks at the answers.
  const struct {
    const char* method;
    httplib::Result result;
  } unknown[] = {
      {"GET", server.client().Get("/folders/fld_missing")},
      {"PUT", server.client().Put("/folders/fld_missing/photos", R"({"fileNames":[]})",
                                  "application/json")},
  };
  for (const auto& u : unknown) {
    SCOPED_TRACE(u.method);
    EXPECT_EQ(u.result->status, 404);
    EXPECT_EQ(body_of(u.result)["code"], "folders.not_found");
    EXPECT_EQ(body_of(u.result)["message"], "글을 찾을 수 없습니다.");
  }
}

// Creates four folders, moves one to review and hides another, then checks order, paging and
// filter. The total counts what matches the filter with hidden folders left out, and does not
// shrink with limit or offset.
TEST_F(FolderRoutes, TheListIsNewestFirstPagedFilteredAndLeavesHiddenOut) {
  auto clock = std::make_shared<test::ManualClock>(test::at_utc("2026-07-01T00:00:00Z"));
  test::ScopedClock scoped{clock};
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(created_id({photo("p" + std::to_string(i) + ".jpg", std::to_string(i))}));
    // A second between folders gives them different creation times, so "newest first" has one
    // right answer.
    clock->advance(std::chrono::seconds(1));
  }
  {
    db::Db conn = db::connection();
    db::repo::folders::set_status(conn, ids[1], db::FolderStatus::review, "확인해 주세요.");
    // Set to published first because a folder held by a run cannot be hidden.
    db::repo::folders::set_status(conn, ids[2], db::FolderStatus::published);
    ASSERT_TRUE(db::repo::folders::hide(conn, ids[2]));
  }
  struct Case {
    const char* query;
    std::vector<std::string> items;
    int total;
  };
  // Without a filter the order is 3, 1, 0. Limit 1 at offset 1 therefore gives folder 1 with a
  // total of 3, and an offset past the end gives an empty page with the same total.
  const std::vector<Case> cases = {
      {"", {ids[3], ids[1], ids[0]}, 3},
      {"?limit=1&offset=1", {ids[1]}, 3},
      {"?offset=5", {}, 3},
      {"?status=review", {ids[1]}, 1},
      {"?status=ready&limit=500", {ids[3], ids[0]}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = server.client().Get(std::string("/folders") + c.query);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json page = body_of(r);
    std::vector<std::string> items;
    for (const auto& s : page["items"]) items.push_back(s["folderId"]);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(page["total"], c.total);
  }
  // One step outside each bound, 0 and 501 for limit and -1 for offset, then an unknown status and
  // a limit that is not a number. They are refused, not clamped.
  for (const char* bad : {"?limit=0", "?limit=501", "?offset=-1", "?status=lost", "?limit=x"}) {
    SCOPED_TRACE(bad);
    auto r = server.client().Get(std::string("/folders") + bad);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(body_of(r)["code"], "request.invalid");
  }
}

TEST_F(FolderRoutes, AThousandLongWindowsPathsFitTheRequest) {
  // A thousand paths with a 300-character directory come to over 300000 bytes, more than the
  // 262144 checked below.
  const std::string long_dir(300, 'd');
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    paths.push_back(R"(C:\Users\김민지\)" + long_dir + "\\IMG_" + std::to_string(i) + ".jpg");
  }
  const Json body = {{"keyword", "카페"}, {"photos", paths}};
  // Guards the test's purpose: a body under 256 KiB would say nothing about large requests.
  ASSERT_GT(body.dump().size(), 256u * 1024);
  auto r = create(body);
  EXPECT_EQ(r->status, 422);  // read and answered, not refused for its size
  EXPECT_EQ(body_of(r)["code"], "folders.no_usable_photo");
}

}  // namespace
}  // namespace vl::api
