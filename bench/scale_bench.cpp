// Years of history: the paged list routes, the duplication gate's read of the newest bodies and
// the start, on databases of 1,000, 10,000 and 100,000 folders, each folder with what years of
// daily posting leave behind it (its post, two versions, gate rows, photos, events, ledger rows).
// The aim: at 100,000 folders every paged route answers its first and last page within 20 ms,
// and the start reaches "DB 준비" within 0.5 s after an orderly stop.
//
//   vl_scale_bench <work-dir> [sizes...]      sizes default to 1000 10000 100000
//
// Each size keeps its data folder in <work-dir>/scale-<N> and uses it again while it holds N
// folders: seeding takes about 1 s for 1,000 folders, 9 s for 10,000 and 70 s for 100,000 (a
// database of 1.6 GB) on the 2-core development machine.
//
// The routes are asked through the real HTTP server in this process, one keep-alive connection,
// one request at a time; the start is the engine binary on the same data folder, timed from the
// spawn to its "DB 준비" log line. The figures are of a warm page cache, as an owner's engine
// meets its own database.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/server.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/executor.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/repo/posts.hpp"
#include "db/session.hpp"
#include "db/transaction.hpp"
#include "folders/photo_store.hpp"
#include "folders/pipeline.hpp"
#include "generate/post_progress.hpp"
#include "generate/profiles.hpp"
#include "llm/gateway.hpp"
#include "notifications/notices.hpp"
#include "platform/folder_lock.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "publish/selector_fetch.hpp"
#include "publish/session_service.hpp"
#include "settings/service.hpp"
#include "style/profile_file.hpp"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "bench-token-0123456789";
constexpr double kRouteTargetMs = 20.0;
constexpr double kStartTargetMs = 500.0;
// Each figure is the median and the maximum of this many runs after one warm-up, fewer (never
// under kMinRuns) where the runs would take longer than kRouteBudget together.
constexpr int kRuns = 20;
constexpr int kMinRuns = 5;
constexpr auto kRouteBudget = seconds(10);
constexpr int kCleanStarts = 5;
// Each start after a crash reads the whole file; three are enough to see what it costs.
constexpr int kCrashStarts = 3;
constexpr auto kStartPatience = seconds(180);

// --- seeding ---------------------------------------------------------------------------------

// splitmix64: the same seed gives the same history, so a size seeded again reads the same.
struct HistoryRng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }
};

// The engine's id form: a table prefix, "_" and 32 lower-case hex digits.
std::string seeded_id(HistoryRng& rng, std::string_view prefix) {
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(rng.next()),
                static_cast<unsigned long long>(rng.next()));
  return std::string(prefix) + "_" + hex;
}

constexpr const char* kAreas[] = {"성수동", "연남동", "해운대",    "전주 한옥마을",
                                  "판교",   "송도",   "광안리",    "익선동",
                                  "을지로", "망원동", "제주 애월", "수원 행궁동"};
constexpr const char* kKinds[] = {"파스타 맛집",   "브런치 카페", "네일샵",   "헤어살롱",
                                  "한우 오마카세", "베이커리",    "필라테스", "국밥집",
                                  "독립서점",      "와인바",      "꽃집",     "공방"};
constexpr const char* kSentences[] = {
    "오늘은 오랜만에 가까운 친구와 함께 다녀왔어요.",
    "입구부터 은은한 나무 향이 나서 기분이 좋아졌습니다.",
    "주차는 건물 뒤편에 두 대 정도 가능했고 골목이 좁아서 천천히 들어가야 했어요.",
    "평일 점심인데도 자리가 거의 차 있어서 조금 기다렸습니다.",
    "직원분들이 하나하나 친절하게 설명해 주셔서 처음 가도 어렵지 않았어요.",
    "창가 자리는 햇빛이 잘 들어서 사진이 정말 예쁘게 나왔답니다.",
    "가격은 조금 있는 편이지만 양과 구성을 생각하면 아깝지 않았어요.",
    "재료를 아침마다 직접 손질한다고 하셔서 더 믿음이 갔습니다.",
    "아이와 함께 가도 편하도록 작은 의자와 식기가 따로 준비되어 있었어요.",
    "화장실도 깔끔하게 관리되고 있어서 좋았습니다.",
    "메뉴가 계절마다 바뀐다고 하니 다음 달에 또 들러 보려고요.",
    "예약은 네이버로 하면 편하고 당일 예약도 자리만 있으면 된다고 해요.",
    "포장도 가능해서 집에 가는 길에 하나 더 챙겨 왔습니다.",
    "사장님이 직접 고른 음악이 잔잔하게 흘러서 오래 머물고 싶은 곳이었어요.",
    "근처에 산책하기 좋은 길이 있어서 들렀다가 한 바퀴 걷기 좋아요.",
    "처음 방문이라 대표 메뉴로 골랐는데 왜 인기가 많은지 알겠더라고요.",
    "매장 안이 넓지는 않지만 테이블 간격이 넉넉해서 답답하지 않았어요.",
    "영업시간이 저녁 아홉 시까지라 퇴근하고 들르기에도 괜찮습니다.",
    "단골로 보이는 손님들이 많아서 동네 사랑방 같은 분위기였어요.",
    "마지막으로 작은 디저트를 서비스로 주셔서 기분 좋게 나왔답니다.",
};
constexpr const char* kHeadings[] = {"처음 들어선 순간",    "메뉴 이야기",
                                     "분위기와 자리",       "가는 길과 주차",
                                     "다시 가고 싶은 이유", "함께 가기 좋은 분"};
constexpr const char* kCaptions[] = {"외관 사진", "창가 자리", "대표 메뉴", "매장 내부",
                                     "메뉴판",    "디저트",    "입구 간판", "조명"};
constexpr const char* kCategories[] = {"outside", "inside", "reference", "subject", "other"};
constexpr const char* kGates[] = {"length",   "keyword_density", "banned_terms", "duplication",
                                  "spelling", "facts",           "disclosure"};
constexpr const char* kModels[] = {"gpt-4.1-mini", "gpt-4.1", "claude-haiku-4-5",
                                   "gemini/gemini-3.5-flash"};

// 2025-12-31T12:00:00Z: the newest folder; the oldest is ten years before, whatever the size.
constexpr std::int64_t kNewestMs = 1767182400000;
constexpr std::int64_t kHistoryMs = std::int64_t{3650} * 24 * 3600 * 1000;

std::string stamp(std::int64_t ms) {
  return vl::to_utc_iso(vl::SysTime(milliseconds(ms)));
}

std::string json_list(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false);
}

// A post body in the engine's Markdown form: headings, text blocks and the folder's photos, a
// divider and the hashtag line; 1.5 to 2 KB.
std::string seeded_body(HistoryRng& rng, const std::string& keyword, int photos, long number,
                        const std::vector<std::string>& tags) {
  const std::size_t target = 1300 + static_cast<std::size_t>(rng.below(500));
  std::string body = keyword + " " + std::to_string(number) + "번째 기록입니다.\n\n";
  int photo = 0;
  while (body.size() < target) {
    body += "## " + std::string(rng.pick(kHeadings)) + "\n\n";
    body += std::string(rng.pick(kSentences)) + " " + rng.pick(kSentences) + "\n" +
            rng.pick(kSentences) + "\n\n";
    if (photo < photos) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", photo + 1);
      body += "![" + std::string(rng.pick(kCaptions)) + "](" + name + ")\n\n";
      ++photo;
    }
  }
  body += "---\n\n";
  for (std::size_t i = 0; i < tags.size(); ++i) body += (i ? " #" : "#") + tags[i];
  body += "\n";
  return body;
}

// Plain INSERTs after the migrations, so whatever a migration makes the schema keep (triggers,
// counts, indexes) is kept for these rows as for the engine's own.
class HistorySeeder {
 public:
  explicit HistorySeeder(vl::db::Db& db)
      : folder_(db,
                "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
                "unsupported_count, fingerprint, stable_hits, post_id, error, publish_mode, "
                "publish_visibility, place_id, source, facts_memo, title, with_business, "
                "first_seen_at, scanned_at, updated_at, published_at, hidden_at) VALUES (?, ?, ?, "
                "?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?)"),
        post_(db,
              "INSERT INTO posts (id, topic, keywords, document_ids, post_type, status, title, "
              "markdown, tags, error, published_url, created_at, updated_at) VALUES (?, ?, ?, "
              "'[]', 'case', ?, ?, ?, ?, ?, ?, ?, ?)"),
        version_(db,
                 "INSERT INTO post_versions (id, post_id, revision, title, markdown, tags, author, "
                 "reason, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        gate_(db,
              "INSERT INTO post_gates (post_id, gate, passed, message, value, threshold, hits, "
              "checked_at, body_sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        photo_(db,
               "INSERT INTO blog_folder_photos (folder_id, file_name, ordinal, bytes, mtime, "
               "category, confidence, caption, is_best, has_person, unusable, dropped_reason) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        event_(db,
               "INSERT INTO events (entity_type, entity_id, type, level, message, payload, "
               "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        usage_(db,
               "INSERT INTO token_usage (id, post_id, purpose, model, input_tokens, "
               "output_tokens, cost_usd, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)") {}

  // Folder `index` of `count`, oldest first (so event ids grow with time, as the engine's do).
  void add(HistoryRng& rng, long index, long count) {
    const std::int64_t spacing = kHistoryMs / count;
    const std::int64_t seen = kNewestMs - (count - 1 - index) * spacing + rng.below(60) * 1000;
    const std::string folder_id = seeded_id(rng, "fld");
    const std::string post_id = seeded_id(rng, "pos");
    const std::string keyword = std::string(rng.pick(kAreas)) + " " + rng.pick(kKinds);

    // Years of daily use: nearly everything published, a little left in review or failed.
    const double r = rng.unit();
    const std::string folder_status = r < 0.86   ? "published"
                                      : r < 0.92 ? "review"
                                      : r < 0.95 ? "failed"
                                      : r < 0.98 ? "skipped"
                                      : r < 0.99 ? "ready"
                                                 : "detected";
    const bool analysed = folder_status != "ready" && folder_status != "detected";
    const std::string post_status = folder_status == "published" ? "published"
                                    : folder_status == "review"
                                        ? (rng.chance(0.35) ? "approved" : "needs_review")
                                    : folder_status == "failed"  ? "failed"
                                    : folder_status == "skipped" ? "needs_review"
                                                                 : "queued";
    const bool hidden = analysed && rng.chance(0.01);

    const int photos = 6 + rng.below(5);
    const std::int64_t created = seen + (2 + rng.below(8)) * 60000;
    const std::int64_t written = created + (4 + rng.below(10)) * 60000;
    const std::int64_t edited = written + (10 + rng.below(120)) * 60000;
    const std::int64_t finished =
        post_status == "published" ? edited + (5 + rng.below(60)) * 60000 : edited;

    const std::vector<std::string> tags = {keyword.substr(0, keyword.find(' ')), "맛집추천",
                                           "일상기록", "주말나들이", "내돈내산"};
    const std::string title = keyword + " 다녀온 이야기";
    const std::string body = analysed ? seeded_body(rng, keyword, photos, index + 1, tags) : "";
    const std::string body_sha = vl::sha256_hex(body);
    const bool place = rng.chance(0.7);

    folder_.run(
        {folder_id,
         folder_id,
         folder_id,
         keyword,
         folder_status,
         photos,
         rng.chance(0.05) ? 1 : 0,
         vl::sha256_hex(folder_id),
         post_id,
         folder_status == "failed" ? std::optional<std::string>("사진 분석이 끝나지 않았습니다. "
                                                                "다시 시작해 주세요.")
                                   : std::nullopt,
         rng.chance(0.1) ? "draft" : "publish",
         rng.chance(0.7) ? "public" : "private",
         place ? std::to_string(1000000 + rng.below(90000000)) : std::string(),
         place ? "place" : "memo",
         place ? std::string() : std::string("주차 가능, 월요일 휴무"),
         place,
         stamp(seen),
         stamp(seen),
         stamp(finished),
         folder_status == "published" ? std::optional<std::string>(stamp(finished)) : std::nullopt,
         hidden ? std::optional<std::string>(stamp(finished + 86400000)) : std::nullopt});

    const std::string tag_list = json_list(tags);
    post_.run({post_id, keyword, json_list({keyword}), post_status,
               analysed ? title : std::string(), body, analysed ? tag_list : std::string("[]"),
               post_status == "failed" ? std::optional<std::string>("본문을 쓰지 못했습니다.")
                                       : std::nullopt,
               post_status == "published"
                   ? std::optional<std::string>("https://blog.naver.com/owner/" +
                                                std::to_string(220000000000 + index))
                   : std::nullopt,
               stamp(created), stamp(finished)});

    if (analysed) {
      // The model's draft, before the mend rewrote its opening.
      const std::string first_body =
          keyword + " 방문 후기입니다.\n\n" + body.substr(body.find("\n\n") + 2);
      version_.run({seeded_id(rng, "pvr"), post_id, 1, title, first_body, tag_list, "ai",
                    std::nullopt, stamp(written)});
      const bool human = rng.chance(0.3);
      version_.run(
          {seeded_id(rng, "pvr"), post_id, 2, title, body, tag_list, human ? "human" : "ai",
           human ? std::optional<std::string>(std::string(vl::db::repo::posts::kHumanEditReason))
                 : std::nullopt,
           stamp(edited)});
      // Some gates fail, more often on posts left in review.
      const double fail = folder_status == "review" || folder_status == "skipped" ? 0.2 : 0.03;
      for (const char* gate : kGates) {
        const bool passed = !rng.chance(fail);
        gate_.run({post_id, gate, passed, passed ? "기준을 충족합니다." : "기준에 못 미칩니다.",
                   rng.unit() * 100.0, 50.0, passed ? "[]" : "[\"다시 확인할 문장\"]",
                   stamp(edited), body_sha});
      }
    }

    for (int p = 0; p < photos; ++p) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", p + 1);
      const bool dropped = analysed && p >= 6 && rng.chance(0.4);
      photo_.run(
          {folder_id, name, p, 3000000 + rng.below(3000000), stamp(seen - 3600000),
           analysed ? std::optional<std::string>(rng.pick(kCategories)) : std::nullopt,
           analysed ? std::optional<double>(0.7 + rng.unit() * 0.29) : std::nullopt,
           analysed ? std::optional<std::string>(rng.pick(kCaptions)) : std::nullopt,
           analysed ? std::optional<bool>(p == 0) : std::nullopt,
           analysed ? std::optional<bool>(rng.chance(0.2)) : std::nullopt,
           analysed ? std::optional<bool>(dropped) : std::nullopt,
           dropped ? std::optional<std::string>("비슷한 사진이 더 잘 나왔습니다.") : std::nullopt});
    }

    event(folder_id, "folder", "folder_created", "info", "{\"status\":\"ready\"}", seen);
    event(post_id, "post", "queued", "info", "{\"status\":\"queued\",\"stage\":\"대기\"}", created);
    if (analysed) {
      event(post_id, "post", "gates_checked", "info",
            "{\"status\":\"needs_review\",\"stage\":\"품질 확인\"}", edited);
      if (post_status == "published" || post_status == "approved") {
        event(post_id, "post", "approved", "info",
              "{\"status\":\"approved\",\"stage\":\"올릴 준비됨\"}", edited + 1000);
      }
      event(folder_id, "folder", "pipeline_" + folder_status,
            folder_status == "failed" ? "error" : "info", "{\"status\":\"" + folder_status + "\"}",
            finished);
      const char* purposes[] = {"vision", "writing", "gate"};
      for (const char* purpose : purposes) {
        const int in = 2000 + rng.below(6000);
        const int out = 300 + rng.below(2500);
        usage_.run({seeded_id(rng, "usg"), post_id, purpose, rng.pick(kModels), in, out,
                    (in * 0.4 + out * 1.6) / 1e6, stamp(written)});
      }
    }
  }

 private:
  void event(const std::string& entity_id, const char* entity, const std::string& type,
             const char* level, const std::string& payload, std::int64_t at) {
    event_.run({entity, entity_id, type, level, std::nullopt, payload, stamp(at)});
  }

  vl::db::Statement folder_, post_, version_, gate_, photo_, event_, usage_;
};

std::int64_t folder_count(vl::db::Db& db) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM blog_folders");
}

// Migrates the size's database as the engine does and seeds it unless it already holds `count`
// folders; the caller holds the folder. Leaves the database configured for this process.
void prepare(const fs::path& dir, long count) {
  const fs::path db_path = dir / "vellora.sqlite3";
  if (fs::exists(db_path)) {
    vl::db::configure(db_path);
    auto db = vl::db::connection();
    if (folder_count(db) == count) {
      std::fprintf(stderr, "scale-%ld: kept from an earlier run\n", count);
      return;
    }
    vl::db::reset_for_tests();
    // Everything but the lock file this process holds.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != vl::platform::kFolderLockFileName) fs::remove_all(entry);
    }
  }
  vl::db::configure(db_path);
  const auto t0 = steady_clock::now();
  auto db = vl::db::connection();
  // Only the seeding connection: a crash here leaves a size that is counted short and seeded again.
  db.exec("PRAGMA synchronous = OFF");
  db.exec("PRAGMA cache_size = -262144");
  HistorySeeder seeder(db);
  HistoryRng rng{static_cast<std::uint64_t>(count)};
  constexpr long kBatch = 2000;
  for (long start = 0; start < count; start += kBatch) {
    vl::db::Transaction tx(db);
    for (long i = start; i < std::min(count, start + kBatch); ++i) seeder.add(rng, i, count);
    tx.commit();
  }
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::fprintf(stderr, "scale-%ld: seeded in %.0f s, %.0f MB\n", count,
               duration<double>(steady_clock::now() - t0).count(),
               static_cast<double>(fs::file_size(db_path)) / 1e6);
}

// --- timing ----------------------------------------------------------------------------------

struct Figure {
  double median = 0;
  double max = 0;
  int runs = 0;
};

Figure figure_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back(), static_cast<int>(ms.size())};
}

// One warm-up, then kRuns runs or as many as fit the budget; nullopt when a run failed.
std::optional<Figure> timed(const std::function<bool()>& run) {
  if (!run()) return std::nullopt;
  std::vector<double> ms;
  const auto began = steady_clock::now();
  while (static_cast<int>(ms.size()) < kRuns &&
         (static_cast<int>(ms.size()) < kMinRuns || steady_clock::now() - began < kRouteBudget)) {
    const auto t0 = steady_clock::now();
    if (!run()) return std::nullopt;
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  return figure_of(ms);
}

// No route of this benchmark saves a post.
struct ScaleChecks final : vl::api::PostChecks {
  std::function<void()> run(vl::db::Db&, const std::string&) override { return {}; }
  void recheck_sponsor(vl::db::Db&, const std::string&) override {}
};

// The engine's App behind its HTTP server, with the services no list route reaches left idle.
class InProcessEngine {
 public:
  explicit InProcessEngine(const fs::path& work)
      : gateway_(hermetic()),
        photos_(work / "scale-photos"),
        selectors_(vl::publish::UpdateOptions{}),
        session_(session_options(work)),
        style_(work / "scale-data"),
        settings_({work / "scale-data", photos_, gateway_.keys(), profiles_, style_}),
        app_(vl::api::AppOptions{kToken, false, false, false},
             {background_, gateway_, photos_, pipeline_, selectors_, checks_, deltas_, session_,
              settings_, notices_}),
        server_(app_, {}) {
    port_ = server_.bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_.serve(); });
    while (!server_.running()) std::this_thread::yield();
  }
  ~InProcessEngine() {
    server_.stop();
    serving_.join();
    background_.shutdown(true);
  }
  int port() const { return port_; }

 private:
  static vl::llm::GatewayOptions hermetic() {
    vl::llm::GatewayOptions o;
    o.env_fallback = false;
    return o;
  }
  static vl::publish::SessionServiceOptions session_options(const fs::path& work) {
    vl::publish::SessionServiceOptions o;
    o.profile_dir = work / "scale-browser" / "naver";
    return o;
  }

  vl::llm::Gateway gateway_;
  vl::Executor background_{vl::Executor::Options{"vl-bg", 2, 0, milliseconds(1000)}};
  vl::folders::PhotoStore photos_;
  vl::folders::Pipeline pipeline_;
  vl::publish::SelectorPacks selectors_;
  vl::publish::SessionService session_;
  ScaleChecks checks_;
  vl::generate::post_progress::DeltaBuffer deltas_;
  // Never read: no list route asks for the settings.
  vl::generate::profiles::Library profiles_;
  vl::style::ProfileFile style_;
  vl::settings::Service settings_;
  vl::notifications::notices::Notices notices_{vl::notifications::notices::NoticeOptions{}};
  vl::api::App app_;
  vl::api::HttpServer server_;
  std::thread serving_;
  int port_ = 0;
};

struct RouteCase {
  std::string label;
  std::string path;  // without the offset
  std::int64_t limit;
  bool last_page;
};

const std::vector<RouteCase>& route_cases() {
  // The routes' default limits: 100 folders, 50 posts a page.
  static const std::vector<RouteCase> cases = {
      {"GET /folders (first page)", "/folders", 100, false},
      {"GET /folders (last page)", "/folders", 100, true},
      {"GET /folders?status=review (first)", "/folders?status=review", 100, false},
      {"GET /folders?status=review (last)", "/folders?status=review", 100, true},
      {"GET /posts (first page)", "/posts", 50, false},
      {"GET /posts (last page)", "/posts", 50, true},
      {"GET /posts?status=approved (first)", "/posts?status=approved", 50, false},
      {"GET /posts?status=approved (last)", "/posts?status=approved", 50, true},
  };
  return cases;
}

std::map<std::string, std::optional<Figure>> time_routes(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"X-VL-Token", kToken}});
  client.set_keep_alive(true);
  client.set_read_timeout(120, 0);
  std::map<std::string, std::optional<Figure>> out;
  for (const RouteCase& c : route_cases()) {
    std::string path = c.path;
    if (c.last_page) {
      // The first page says how many there are.
      auto first = client.Get(c.path);
      if (!first || first->status != 200) {
        out[c.label] = std::nullopt;
        continue;
      }
      const auto total = nlohmann::json::parse(first->body).at("total").get<std::int64_t>();
      path += std::string(c.path.find('?') == std::string::npos ? "?" : "&") +
              "offset=" + std::to_string(std::max<std::int64_t>(0, total - c.limit));
    }
    out[c.label] = timed([&] {
      auto r = client.Get(path);
      if (!r || r->status != 200) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     r ? std::to_string(r->status).c_str() : httplib::to_string(r.error()).c_str());
        return false;
      }
      return true;
    });
  }
  return out;
}

std::optional<Figure> time_iter_bodies() {
  auto db = vl::db::connection();
  const auto newest = db.scalar<std::optional<std::string>>(
      "SELECT id FROM posts ORDER BY created_at DESC LIMIT 1");
  if (!newest) return std::nullopt;
  return timed([&] { return vl::db::repo::posts::iter_bodies(db, *newest, 300).size() == 300; });
}

// --- the start -------------------------------------------------------------------------------

std::map<std::string, std::string> engine_env(const fs::path& dir) {
  auto env = vl::platform::environment();
  env["VL_DATA_DIR"] = dir.string();
  env["VL_BLOGS_DIR"] = (dir / "blogs").string();
  env["VL_TOKEN"] = kToken;
  env["VL_LOG_LEVEL"] = "info";
  // Not https: the start's selector and notice look-ups stay at home.
  env["VL_SELECTORS_URL"] = "http://127.0.0.1:9";
  env["VL_NOTICES_URL"] = "http://127.0.0.1:9";
  return env;
}

enum class StopWith { shutdown_line, kill };

// Spawn to the "DB 준비" line in ms, then the stop; nullopt when the line never came.
std::optional<double> start_once(const fs::path& dir, StopWith stop) {
  vl::platform::SpawnOptions so;
  so.program = VL_ENGINE_BINARY;
  so.env = engine_env(dir);
  so.pipe_stdout = false;
  const auto t0 = steady_clock::now();
  auto child = vl::platform::spawn(so);
  std::optional<double> ms;
  std::string pending, last_line;
  while (!ms && steady_clock::now() - t0 < kStartPatience) {
    auto chunk = vl::platform::read_some(child.stderr_fd(), 4096, seconds(5));
    if (!chunk) continue;
    if (chunk->empty()) break;
    pending += *chunk;
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      last_line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      const auto line = nlohmann::json::parse(last_line, nullptr, false);
      if (line.is_object() && line.value("msg", "") == "DB 준비") {
        ms = duration<double, std::milli>(steady_clock::now() - t0).count();
        break;
      }
    }
  }
  if (!ms) std::fprintf(stderr, "no \"DB 준비\"; last line: %s\n", last_line.c_str());
  if (stop == StopWith::kill || !ms) {
    child.kill();
    child.wait();
    return ms;
  }
  vl::platform::write_all(child.stdin_fd(), "shutdown\n");
  // Read to the end, so the engine never blocks on a full pipe while it ends.
  while (true) {
    auto chunk = vl::platform::read_some(child.stderr_fd(), 4096, seconds(10));
    if (!chunk || chunk->empty()) break;
  }
  if (!child.wait_for(seconds(10))) {
    child.kill();
    child.wait();
  }
  return ms;
}

struct StartFigures {
  std::optional<Figure> clean, crash;
};

StartFigures time_starts(const fs::path& dir) {
  const fs::path marker = vl::db::run_marker_path(dir / "vellora.sqlite3");
  StartFigures out;
  // Also ends an earlier crash's marker, by a start that reads the whole file.
  start_once(dir, StopWith::shutdown_line);
  std::vector<double> clean;
  for (int i = 0; i < kCleanStarts; ++i) {
    if (fs::exists(marker)) {
      std::fprintf(stderr, "the engine did not stop in order: %s remains\n",
                   marker.string().c_str());
      break;
    }
    if (auto ms = start_once(dir, StopWith::shutdown_line)) clean.push_back(*ms);
  }
  if (!clean.empty()) out.clean = figure_of(clean);
  // Killed after it is ready, so the next start finds the marker of a run that did not end.
  start_once(dir, StopWith::kill);
  std::vector<double> crash;
  for (int i = 0; i < kCrashStarts; ++i) {
    if (!fs::exists(marker)) break;
    if (auto ms = start_once(dir, StopWith::kill)) crash.push_back(*ms);
  }
  if (!crash.empty()) out.crash = figure_of(crash);
  // Left as an orderly stop leaves it.
  start_once(dir, StopWith::shutdown_line);
  return out;
}

// --- the table -------------------------------------------------------------------------------

// Columns line up in a terminal: Hangul takes two cells.
std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::uint32_t cp = c;
    if (len == 3 && i + 2 < s.size()) {
      cp = ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3fu);
    }
    width += (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0x3130 && cp <= 0x318f) ? 2 : 1;
    i += len;
  }
  return width;
}

std::string padded(const std::string& s, std::size_t width) {
  const std::size_t w = display_width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string cell_of(const std::optional<Figure>& f, bool seconds_unit) {
  if (!f) return "failed";
  char buf[64];
  if (seconds_unit) {
    std::snprintf(buf, sizeof buf, "%.2f / %.2f s", f->median / 1000, f->max / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f / %.1f ms", f->median, f->max);
  }
  return buf;
}

struct TableRow {
  std::string label;
  std::map<long, std::optional<Figure>> by_size;
  bool seconds_unit = false;
  std::optional<double> target_ms;  // judged on the median at 100,000 folders
};

void print_table(const std::vector<long>& sizes, const std::vector<TableRow>& rows) {
  std::vector<std::string> head = {"median / max"};
  for (long n : sizes) head.push_back(std::to_string(n) + " folders");
  head.push_back("target at 100000");
  std::vector<std::vector<std::string>> lines = {head};
  for (const TableRow& row : rows) {
    std::vector<std::string> line = {row.label};
    for (long n : sizes) {
      const auto it = row.by_size.find(n);
      line.push_back(it == row.by_size.end() ? "-" : cell_of(it->second, row.seconds_unit));
    }
    std::string verdict = "-";
    const auto at_100k = row.by_size.find(100000);
    if (row.target_ms && at_100k != row.by_size.end()) {
      char buf[64];
      const bool ok = at_100k->second && at_100k->second->median <= *row.target_ms;
      if (row.seconds_unit) {
        std::snprintf(buf, sizeof buf, "≤ %.1f s? %s", *row.target_ms / 1000, ok ? "ok" : "OVER");
      } else {
        std::snprintf(buf, sizeof buf, "≤ %.0f ms? %s", *row.target_ms, ok ? "ok" : "OVER");
      }
      verdict = buf;
    } else if (row.target_ms) {
      verdict = "not run";
    }
    line.push_back(verdict);
    lines.push_back(line);
  }
  std::vector<std::size_t> widths(head.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(line[i]));
    }
  }
  for (const auto& line : lines) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) out += padded(line[i], widths[i] + 2);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::printf("%s\n", out.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vl_scale_bench <work-dir> [sizes...]\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  // The engine's own notes ("DB 준비" of each configure, each request) would bury the table.
  vl::log::set_level(vl::log::Level::warning);

  std::vector<TableRow> rows;
  for (const RouteCase& c : route_cases()) rows.push_back({c.label, {}, false, kRouteTargetMs});
  rows.push_back({"iter_bodies 300", {}, false, std::nullopt});
  rows.push_back({"start to DB 준비 (clean)", {}, true, kStartTargetMs});
  rows.push_back({"start (after crash)", {}, true, std::nullopt});

  InProcessEngine engine(work);
  for (long n : sizes) {
    const fs::path dir = work / ("scale-" + std::to_string(n));
    {
      // Private, as the engine keeps its data folder.
      std::error_code ec;
      vl::platform::create_private_folder(dir, ec);
      if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir.string().c_str(), ec.message().c_str());
        return 1;
      }
      // No engine may start on the folder while this process writes and reads it.
      vl::platform::FolderLock lock(dir);
      prepare(dir, n);
      std::fprintf(stderr, "scale-%ld: timing the routes\n", n);
      auto routes = time_routes(engine.port());
      for (TableRow& row : rows) {
        if (auto it = routes.find(row.label); it != routes.end()) row.by_size[n] = it->second;
      }
      rows[route_cases().size()].by_size[n] = time_iter_bodies();
      vl::db::reset_for_tests();
    }
    std::fprintf(stderr, "scale-%ld: timing the start\n", n);
    const StartFigures starts = time_starts(dir);
    rows[route_cases().size() + 1].by_size[n] = starts.clean;
    rows[route_cases().size() + 2].by_size[n] = starts.crash;
  }

  std::printf(
      "median / max of %d runs after a warm-up (fewer, at least %d, where they pass %lld s); "
      "starts: "
      "%d clean, %d after a kill; targets judged on the median\n",
      kRuns, kMinRuns, static_cast<long long>(kRouteBudget.count()), kCleanStarts, kCrashStarts);
  print_table(sizes, rows);
  return 0;
}
