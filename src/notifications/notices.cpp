/*
 * Fetches a list of notices as JSON, validates it, and brings the stored notices in line with
 * those that apply to the configured edition and version at the current time. Downloaded text
 * passes through parse_index_text(), parse_index() and parse_notice(), where a broken rule throws
 * NoticeError and so rejects the whole list before the database is touched; apply() then writes
 * the result in one transaction. refresh() and refresh_elsewhere() share one interval between
 * fetches, which a direct fetch() does not consult. The check command runs a local file through
 * the same parser without a database.
 */
#include "notifications/notices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "contracts/parse_json.hpp"
#include "core/ascii.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/transaction.hpp"
#include "notifications/store.hpp"
#include "platform/system.hpp"
#include "publish/pack_download.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::notifications::notices {

namespace {

constexpr log::Logger notices_log("vellora.notifications.notices");
constexpr const char* kCheckUsage = "usage: --check <notices.json>  공지 파일 검사\n";

using contract::Json;

// Being noreturn, it lets callers use a value right after its check without an else branch.
[[noreturn]] void refuse_notice(NoticeRule rule, const std::string& message) {
  throw NoticeError(rule, message);
}

std::string shown_value(const Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null, which
// callers treat differently. The pointer stays good only as long as the object is alive and
// unchanged.
const Json* member_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One to 64 ASCII letters, digits or hyphens. The id becomes part of the key under which the
// notice is stored.
bool is_notice_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Every dot needs a digit before it and the text must end in a digit: "0.1.9" passes, while "",
// ".1", "1..2" and "1." fail.
bool is_dotted_version(std::string_view v) {
  bool digit_seen = false;
  for (const char c : v) {
    if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else if (c == '.' && digit_seen) {
      digit_seen = false;
    } else {
      return false;
    }
  }
  return digit_seen;
}

// An absent key gives an empty text, while null or another type is refused. The limit applies
// after trimming, so surrounding space costs nothing.
std::string notice_text(const Json& notice, const char* key, std::size_t limit) {
  const Json* v = member_of(notice, key);
  if (!v) return {};
  if (!v->is_string())
    refuse_notice(NoticeRule::text_type, fmt::format("{} 는 글자여야 한다", key));
  std::string value(text::trim(v->get_ref<const std::string&>()));
  if (text::cp_len(value) > limit) {
    refuse_notice(NoticeRule::text_length, fmt::format("{} 가 {}자를 넘는다", key, limit));
  }
  const std::string lower = ascii_lower(value);
  for (const char* banned : {"<", ">", "http://", "https://", "www."}) {
    if (lower.find(banned) != std::string::npos) {
      refuse_notice(NoticeRule::text_content,
                    fmt::format("{} 에 꺾쇠 · 주소를 넣지 않는다(글자만)", key));
    }
  }
  return value;
}

// Absent or empty means no bound, which applies() reads from the empty string. Null is refused,
// unlike for the lists in the same file.
std::string notice_version(const Json& notice, const char* key) {
  const Json* v = member_of(notice, key);
  if (!v || (v->is_string() && v->get_ref<const std::string&>().empty())) return {};
  if (!v->is_string() || !is_dotted_version(v->get_ref<const std::string&>())) {
    refuse_notice(NoticeRule::version, fmt::format("{} 가 판 번호 모양(0.1.9)이 아니다", key));
  }
  return v->get<std::string>();
}

// Returns the text as written once it has proved to parse; applies() parses it again when
// comparing. Absent or empty leaves that end of the period open.
std::string notice_time(const Json& notice, const char* key) {
  const Json* v = member_of(notice, key);
  if (!v) return {};
  if (!v->is_string())
    refuse_notice(NoticeRule::time_type, fmt::format("{} 는 글자여야 한다", key));
  const std::string& value = v->get_ref<const std::string&>();
  if (!value.empty() && !parse_iso8601(value)) {
    refuse_notice(NoticeRule::time_shape, fmt::format("{} 가 날짜 모양이 아니다: {}", key, value));
  }
  return value;
}

// Leading zeros do not count, and a number of any length compares without overflow.
int compare_version_parts(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  // With leading zeros gone, the longer run of digits is the larger number and equal lengths
  // compare as text: "10" beats "9" by length, "007" equals "7". One digit is kept, so "000"
  // becomes "0".
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// No value means the download succeeded and its body may be read.
std::optional<FetchFailure> failure_of_download(vl::publish::download::Failure f) {
  using DF = vl::publish::download::Failure;
  switch (f) {
    case DF::none:
      return std::nullopt;
    case DF::unavailable:
      return FetchFailure::unavailable;
    case DF::connection:
      return FetchFailure::connection;
    case DF::timeout:
      return FetchFailure::timeout;
    case DF::redirect:
      return FetchFailure::redirect;
    case DF::status:
      return FetchFailure::status;
    case DF::too_large:
      return FetchFailure::too_large;
  }
  // Reached only by a value outside the listed ones; the switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  return FetchFailure::connection;
}

}  // namespace

// Throws NoticeError at the first broken rule, so a returned notice has passed every check here.
// Unknown members are ignored.
Notice parse_notice(const Json& raw) {
  if (!raw.is_object()) refuse_notice(NoticeRule::notice_object, "공지 하나는 객체여야 한다");
  Notice n;
  const Json* id = member_of(raw, "id");
  if (!id || !id->is_string() || !is_notice_id(id->get_ref<const std::string&>())) {
    refuse_notice(NoticeRule::id, "id 가 틀렸다(영문 · 숫자 · - 만): " +
                                      (id ? shown_value(*id) : std::string("null")));
  }
  n.id = id->get<std::string>();
  // Without a level the notice keeps the default of its type. "ok" is a valid level elsewhere,
  // hence its separate refusal; a null level is refused as well.
  if (const Json* level = member_of(raw, "level")) {
    const auto parsed = level->is_string()
                            ? from_text<db::NotificationLevel>(level->get_ref<const std::string&>())
                            : std::nullopt;
    if (!parsed || *parsed == db::NotificationLevel::ok) {
      refuse_notice(NoticeRule::level,
                    "level 은 info · warn · error 중 하나: " + shown_value(*level));
    }
    n.level = *parsed;
  }
  n.title = notice_text(raw, "title", kMaxTitle);
  n.body = notice_text(raw, "body", kMaxBody);
  // Tested after trimming, so a title that is missing or made of spaces ends up here. An empty
  // body is allowed.
  if (n.title.empty()) refuse_notice(NoticeRule::title_empty, "title 이 비었다");
  // Null counts as absent, and an empty list puts no limit on the edition.
  if (const Json* editions = member_of(raw, "editions"); editions && !editions->is_null()) {
    if (!editions->is_array()) refuse_notice(NoticeRule::editions, "editions 는 글자 목록이다");
    for (const auto& e : *editions) {
      if (!e.is_string()) refuse_notice(NoticeRule::editions, "editions 는 글자 목록이다");
      n.editions.push_back(e.get<std::string>());
    }
  }
  n.min_version = notice_version(raw, "minVersion");
  n.max_version = notice_version(raw, "maxVersion");
  n.starts_at = notice_time(raw, "startsAt");
  n.ends_at = notice_time(raw, "endsAt");
  return n;
}

NoticeIndex parse_index(const Json& raw) {
  // The type is tested first so that a list or a bare value at the top is refused as a wrong
  // format.
  const Json* format = raw.is_object() ? member_of(raw, "format") : nullptr;
  if (!format || contract::whole_number(*format) != std::optional<long long>(kFormat)) {
    refuse_notice(NoticeRule::format, "format 이 1 이 아니다");
  }
  NoticeIndex index;
  if (const Json* notices = member_of(raw, "notices"); notices && !notices->is_null()) {
    if (!notices->is_array() || notices->size() > kMaxNotices) {
      refuse_notice(NoticeRule::notices_list, "notices 는 20개까지의 목록이다");
    }
    // One bad notice throws out of the loop and refuses the entire list.
    for (const auto& n : *notices) index.notices.push_back(parse_notice(n));
  }
  // The views point into index.notices, so this runs after the list is complete; a push_back
  // during the check could move the strings. Ids must be unique because apply() keys its map by
  // them.
  std::set<std::string_view> ids;
  for (const auto& n : index.notices) {
    if (!ids.insert(n.id).second) refuse_notice(NoticeRule::duplicate_id, "같은 id 가 두 번 있다");
  }
  if (const Json* revoked = member_of(raw, "revoked"); revoked && !revoked->is_null()) {
    if (!revoked->is_array()) refuse_notice(NoticeRule::revoked_list, "revoked 는 목록이다");
    for (const auto& r : *revoked) {
      // Entries that are not strings are skipped rather than refused, unlike those in editions.
      if (r.is_string()) index.revoked.push_back(r.get<std::string>());
    }
  }
  return index;
}

NoticeIndex parse_index_text(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parser work.
  if (text.size() > kMaxBytes) {
    refuse_notice(NoticeRule::too_large, fmt::format("{}바이트를 넘는다", kMaxBytes));
  }
  const auto json = contract::parse_json(text);
  if (!json) {
    refuse_notice(NoticeRule::not_json, "JSON 이 아니다: " + contract::json_error_reason(text));
  }
  return parse_index(*json);
}

// The normalized form the check command prints: trimmed texts, and empty strings or an empty list
// where the source gave nothing. Revoked ids are not included.
Json index_json(const NoticeIndex& index) {
  Json notices = Json::array();
  for (const auto& n : index.notices) {
    Json j = Json::object();
    j["id"] = n.id;
    j["level"] = to_text(n.level);
    j["title"] = n.title;
    j["body"] = n.body;
    j["editions"] = n.editions;
    j["minVersion"] = n.min_version;
    j["maxVersion"] = n.max_version;
    j["startsAt"] = n.starts_at;
    j["endsAt"] = n.ends_at;
    notices.push_back(std::move(j));
  }
  Json out = Json::object();
  out["format"] = kFormat;
  out["notices"] = std::move(notices);
  return out;
}

// Negative, zero or positive as a is older than, equal to or newer than b. Parts compare as
// numbers from the left, so "0.10" is above "0.9".
int compare_versions(std::string_view a, std::string_view b) {
  const auto parts = [](std::string_view v) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dot = v.find('.', start);
      out.push_back(v.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) return out;
      start = dot + 1;
    }
  };
  const auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (const int c = compare_version_parts(pa[i], pb[i]); c != 0) return c;
  }
  // When the shared parts are equal the longer version is newer: "0.1" is below "0.1.0". A maximum
  // of "0.1" therefore shuts out "0.1.0" as well.
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

// Every limit that is set must hold. Both version bounds are inclusive; the period includes its
// start and excludes its end, so a notice ending at noon is gone at noon.
bool applies(const Notice& notice, std::string_view edition, std::string_view version,
             SysTime now) {
  if (!notice.editions.empty() &&
      std::find(notice.editions.begin(), notice.editions.end(), edition) == notice.editions.end()) {
    return false;
  }
  if (!notice.min_version.empty() && compare_versions(version, notice.min_version) < 0)
    return false;
  if (!notice.max_version.empty() && compare_versions(version, notice.max_version) > 0)
    return false;
  // Validated times; one that would not parse keeps the notice out rather than in.
  if (!notice.starts_at.empty()) {
    const auto starts = parse_iso8601(notice.starts_at);
    if (!starts || now < starts->utc) return false;
  }
  if (!notice.ends_at.empty()) {
    const auto ends = parse_iso8601(notice.ends_at);
    if (!ends || now >= ends->utc) return false;
  }
  return true;
}

std::int64_t apply(db::Db& db, const std::vector<Notice>& notices,
                   const std::vector<std::string>& revoked, std::string_view edition,
                   std::string_view version, SysTime now) {
  // Holds pointers into notices, which must stay unchanged until the end of the call. The keys
  // carry the prefix so they compare directly with the stored ones.
  std::map<std::string, const Notice*> wanted;
  for (const auto& n : notices) {
    if (applies(n, edition, version, now)) wanted.emplace(kSourcePrefix + n.id, &n);
  }
  db::Transaction tx(db);
  // Drops stored notices that left the list or no longer apply, such as one whose end has passed.
  // Only keys with this prefix are looked up, which leaves notifications from other sources alone.
  for (const auto& key : store::source_keys(db, kSourcePrefix)) {
    if (!wanted.contains(key)) store::remove(db, key);
  }
  for (const auto& id : revoked) store::remove(db, kSourcePrefix + id);
  for (const auto& [key, n] : wanted) {
    store::add(db, {db::NotificationKind::notice, n->level, n->title, n->body, std::nullopt, key});
  }
  // Everything above shares this commit, so an exception on the way leaves the removals
  // uncommitted too.
  tx.commit();
  // Counts the notices that apply now, not the rows that changed.
  return static_cast<std::int64_t>(wanted.size());
}

// The edition, timeout and test certificate file keep their defaults.
NoticeOptions NoticeOptions::from(const Settings& s) {
  NoticeOptions o;
  o.base_url = s.notices_url;
  o.version = kEngineVersion;
  return o;
}

Notices::Notices(NoticeOptions options) : options_(std::move(options)) {}

// Claims the next fetch for the caller, or says it is too early. The lock covers just this
// decision, so a slow download does not block other callers; they get false instead.
bool Notices::take_turn() {
  std::lock_guard lock(refresh_mutex_);
  const auto now = clock()->steady_now();
  if (last_fetch_ && now - *last_fetch_ < kRefreshInterval) return false;
  // Set before the fetch starts, so a failed one also uses up the interval and is not retried at
  // once. Steady time keeps changes of the wall clock out of it.
  last_fetch_ = now;
  return true;
}

// No value means either that it was too early or that the fetch gave up.
std::optional<std::int64_t> Notices::refresh(db::Db& db) {
  if (!take_turn()) return std::nullopt;
  return fetch(db);
}

// For a fetch done by the given function instead of here, under the same interval. No value means
// it was not run; otherwise the function's own result is passed on.
std::optional<bool> Notices::refresh_elsewhere(const std::function<bool()>& run) {
  if (!take_turn()) return std::nullopt;
  return run();
}

std::optional<std::int64_t> Notices::fetch(db::Db& db) {
  return fetch(db, options_.base_url);
}

std::optional<std::int64_t> Notices::fetch(db::Db& db, const std::string& base_url) {
  std::string base(text::trim(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  // An empty address turns fetching off quietly, without a log line.
  if (base.empty()) return std::nullopt;
  // Compared in lower case, since the scheme of an address is not case-sensitive.
  if (!ascii_lower(base).starts_with("https://")) {
    notices_log.warning("공지 주소가 https 가 아니다. 받지 않는다");
    return std::nullopt;
  }
  const auto gave_up = [](std::string_view reason) {
    notices_log.info("공지를 받지 못했다", {{"reason", reason}});
    return std::nullopt;
  };
  // Covers the database work as well: a failure in apply() is logged by its type name and returned
  // as no value, so it does not reach the caller as an exception.
  try {
    vl::publish::download::Options o;
    // Bounds the whole exchange, body included, so the read ends well inside kTotal.
    o.timeout = std::min(options_.timeout, kTotal);
    o.max_bytes = kMaxBytes;
    o.ca_file = options_.test_ca_file;
    const auto got = vl::publish::download::get(base + "/" + kIndexName, o);
    // The body is parsed only when the download reported no failure.
    if (const auto failure = failure_of_download(got.failure)) return gave_up(to_text(*failure));
    NoticeIndex index;
    try {
      index = parse_index_text(got.body);
    } catch (const NoticeError& e) {
      // Broken JSON is told apart from JSON that breaks a rule; the log gets just that category,
      // while the check command shows the full message.
      return gave_up(to_text(e.rule == NoticeRule::not_json ? FetchFailure::not_json
                                                            : FetchFailure::invalid_index));
    }
    return apply(db, index.notices, index.revoked, options_.edition, options_.version,
                 clock()->now());
  } catch (const std::exception& e) {
    return gave_up(exception_type_name(e));
  }
}

// Returns 0 for a valid file, 1 for one that cannot be read or is refused, and 2 for wrong
// arguments. The caller prints out and err, and args[0] is the option itself.
int run_check_command(const std::vector<std::string>& args, std::string& out, std::string& err) {
  if (args.size() != 2 || args[0] != "--check" || args[1].empty()) {
    err += kCheckUsage;
    return 2;
  }
  try {
    // Read no further than the engine would fetch: a larger file fails as it would there.
    std::ifstream in(platform::path_from_utf8(args[1]), std::ios::binary);
    if (!in) throw std::runtime_error("파일을 읽지 못했다: " + args[1]);
    // The extra byte lets a file over the limit reach the size check in parse_index_text() as too
    // large, instead of being cut to a length that passes.
    std::string bytes(kMaxBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A shorter file ends the read early, so the buffer is cut to the bytes that arrived; the
    // leftover zero bytes would otherwise be parsed as part of the JSON.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const auto index = parse_index_text(bytes);
    out += index_json(index).dump(2);
    out += '\n';
    return 0;
  } catch (const std::exception& e) {
    err += fmt::format("공지 파일이 틀렸다: {}\n", e.what());
    return 1;
  }
}

}  // namespace vl::notifications::notices
