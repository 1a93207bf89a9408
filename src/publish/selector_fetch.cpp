/*
 * Brings the downloaded pack folder up to date with the server's index and remembers the digests
 * of packs that were thrown out. One run reads the index, deletes revoked packs, then fetches,
 * checks and installs the listed packs that are wanted, logging and skipping a refused one.
 * Fetches, outside fetches and discards share one mutex, because they change the same folder and
 * discarded list. The refresh time has its own mutex, so resetting it does not wait for a
 * download.
 */
#include "publish/selector_fetch.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "contracts/parse_json.hpp"
#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "platform/whole_file.hpp"
#include "publish/pack_download.hpp"
#include "publish/selector_pack.hpp"
#include "text/space.hpp"

namespace vl::publish {

namespace {

constexpr log::Logger selector_fetch_log("vellora.selectors");
constexpr const char* kDiscardedFile = "discarded.txt";

// A failed step of a run or of one pack, carried to where it is logged.
struct UpdateRefused {
  // The same type ends a whole run when thrown for the index, but costs one pack when thrown while
  // fetching it.
  UpdateFailure kind;
};

UpdateFailure failure_of(download::Failure f) {
  switch (f) {
    case download::Failure::unavailable:
      return UpdateFailure::unavailable;
    case download::Failure::timeout:
      return UpdateFailure::timeout;
    case download::Failure::redirect:
      return UpdateFailure::redirect;
    case download::Failure::status:
      return UpdateFailure::status;
    case download::Failure::too_large:
      return UpdateFailure::too_large;
    // `none` is no failure and callers test for it first; it is listed so that the switch covers
    // it.
    case download::Failure::connection:
    case download::Failure::none:
      break;
  }
  return UpdateFailure::connection;
}

// Accepts lower case only, so callers lower the text first; digests are later compared as plain
// text.
bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::set<std::string> read_discarded(const std::filesystem::path& folder) {
  std::set<std::string> out;
  // A missing file yields no lines and so an empty set: nothing has been discarded yet.
  std::ifstream in(folder / kDiscardedFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto t = text::trim(line);
    // Trimming also drops a carriage return, and lowering lets a hand-edited digest still match.
    if (!t.empty()) out.insert(ascii_lower(t));
  }
  return out;
}

// Written whole, as the union of what was there and what is new.
void add_discarded(const std::filesystem::path& folder, const std::set<std::string>& digests) {
  // The file is replaced, so the old digests must be read first or they would be lost and their
  // packs fetched again.
  std::set<std::string> all = read_discarded(folder);
  all.insert(digests.begin(), digests.end());
  std::string body;
  for (const auto& d : all) body += d + "\n";
  platform::write_whole_file(folder / kDiscardedFile, body);
}

// An unreadable file gives nothing instead of an exception, so one bad pack does not stop the walk
// over the others.
std::optional<std::string> digest_of(const std::filesystem::path& p) {
  try {
    return sha256_hex(read_file_bytes(p));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Deletes the folder's packs whose digest `doomed` accepts and adds those digests to the discarded
// list; answers how many went. A pack that cannot be read or deleted stays and is not counted.
template <class Doomed>
int delete_packs(const std::filesystem::path& folder, Doomed&& doomed) {
  std::set<std::string> gone;
  int count = 0;
  for (const auto& f : pack_files(folder)) {
    // Taken before the removal, since afterwards there are no bytes left to hash.
    const auto digest = digest_of(f.path);
    if (!digest || !doomed(*digest)) continue;
    std::error_code ec;
    // `remove` answers false without an error when the file was already gone; that is not counted
    // either.
    if (!std::filesystem::remove(f.path, ec) || ec) continue;
    gone.insert(*digest);
    ++count;
  }
  if (count > 0) add_discarded(folder, gone);
  return count;
}

// One checked line of the index. The target has no dots or separators, so the file name built from
// it stays inside the folder.
struct Entry {
  std::string target;
  std::int64_t version = 0;
  std::string sha256;
  std::string file_name() const { return pack_file_name(target, version); }
};

// Nothing from the index names a file or an address until it has passed here.
std::optional<Entry> entry_of(const PackJson& j) {
  const auto target = j.find("target");
  const auto version = j.find("version");
  const auto sha = j.find("sha256");
  if (target == j.end() || !target->is_string() || !valid_target(target->get<std::string>()))
    return std::nullopt;
  if (version == j.end() || !version->is_number_integer()) return std::nullopt;
  // Above the limit no file name holds it: it would be fetched on every run and never loaded.
  if (version->is_number_unsigned() &&
      version->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxPackVersion))
    return std::nullopt;
  // Runs after the upper limit, so a huge unsigned number cannot wrap into a negative one here.
  if (version->get<std::int64_t>() <= 0) return std::nullopt;
  if (sha == j.end() || !sha->is_string()) return std::nullopt;
  Entry e{target->get<std::string>(), version->get<std::int64_t>(),
          ascii_lower(sha->get<std::string>())};
  if (!is_sha256_hex(e.sha256)) return std::nullopt;
  return e;
}

// Gives 0 for an empty folder, which is below every version an index entry may have, so a first
// pack counts as newer.
std::int64_t highest(const std::vector<Found>& found) {
  std::int64_t v = 0;
  for (const auto& f : found) v = std::max(v, f.version);
  return v;
}

// One pass over the server's index. It keeps what it has installed as a member, so that list can
// still be read after an exception ends the pass.
class Run {
 public:
  explicit Run(const UpdateOptions& o) : o_(o) {
    dl_.timeout = o.timeout;
    // The same cap holds for the index and for the packs.
    dl_.max_bytes = kMaxPackBytes;
    dl_.ca_file = o.test_ca_file;
  }

  std::vector<Update> go(const std::string& base) {
    const auto index_reply = download::get(base + "/index.json", dl_);
    if (index_reply.failure != download::Failure::none)
      throw UpdateRefused{failure_of(index_reply.failure)};
    const auto index = contract::parse_json(index_reply.body);
    if (!index || !index->is_object()) throw UpdateRefused{UpdateFailure::bad_index};
    // Stands in for an absent list; it must outlive the references taken from it below.
    const PackJson empty = PackJson::array();
    const PackJson& packs = member_array(*index, "packs", empty);
    const PackJson& revoked = member_array(*index, "revoked", empty);

    // Revocation comes before the discarded list is read, so a pack deleted just now is already on
    // that list and is not fetched again when the index still names it.
    revoke(revoked);
    discarded_ = read_discarded(o_.downloaded);
    for (const auto& j : packs) {
      if (!j.is_object()) continue;
      const auto entry = entry_of(j);
      if (!entry) {
        const auto t = j.find("target");
        const auto v = j.find("version");
        // The refused entry's name goes to the log only if its target and version hold up by
        // themselves, for instance when just the digest was wrong.
        const bool nameable = t != j.end() && t->is_string() &&
                              valid_target(t->get<std::string>()) && v != j.end() &&
                              v->is_number_integer() && v->get<std::int64_t>() > 0;
        selector_fetch_log.warning(
            "셀렉터 갱신본 하나를 버렸다",
            {{"pack", nameable ? pack_file_name(t->get<std::string>(), v->get<std::int64_t>())
                               : std::string()},
             {"reason", to_text(UpdateFailure::bad_entry)}});
        continue;
      }
      if (!wanted(*entry)) continue;
      // The catch sits inside the loop, so one refused pack does not keep the next from being
      // installed.
      try {
        installed_.push_back(fetch_one(base, *entry));
      } catch (const UpdateRefused& r) {
        selector_fetch_log.warning("셀렉터 갱신본 하나를 버렸다",
                                   {{"pack", entry->file_name()}, {"reason", to_text(r.kind)}});
      }
    }
    if (!installed_.empty()) {
      // Built as raw JSON text so that the log shows a real array; a length above 1 means a name
      // already follows the bracket.
      std::string names = "[";
      for (const auto& u : installed_) {
        if (names.size() > 1) names += ',';
        log::append_json_string(names, version_name(u.target, u.version));
      }
      names += ']';
      selector_fetch_log.info("셀렉터 갱신 완료", {{"packs", log::RawJson{names}}});
    }
    return installed_;
  }

  std::vector<Update>& installed() { return installed_; }

 private:
  static const PackJson& member_array(const PackJson& obj, const char* name,
                                      const PackJson& empty) {
    const auto it = obj.find(name);
    if (it == obj.end()) return empty;
    // An absent list is fine, but one of another type makes the whole index untrustworthy and ends
    // the run.
    if (!it->is_array()) throw UpdateRefused{UpdateFailure::bad_index};
    return *it;
  }

  // Only the downloaded folder: the shipped packs are the engine's own.
  void revoke(const PackJson& revoked) {
    std::set<std::string> wanted_gone;
    for (const auto& r : revoked) {
      // An entry that is no digest does no harm: it matches no file.
      if (r.is_string() && !r.get<std::string>().empty())
        wanted_gone.insert(ascii_lower(r.get<std::string>()));
    }
    if (wanted_gone.empty()) return;
    const int count = delete_packs(
        o_.downloaded, [&](const std::string& digest) { return wanted_gone.count(digest) > 0; });
    if (count == 0) return;
    selector_fetch_log.warning("서버가 거둬들인 셀렉터 갱신본을 지웠다", {{"count", count}});
  }

  // Decides by discarded digest, then version, then bytes. With shipped v4 and downloaded v6, an
  // entry for v5 is passed over, v7 is fetched, and v6 is fetched only if its digest differs.
  bool wanted(const Entry& e) const {
    if (discarded_.count(e.sha256)) return false;
    const std::int64_t have = std::max(highest(discover(o_.downloaded, e.target)),
                                       highest(discover(o_.shipped, e.target)));
    if (e.version > have) return true;
    if (e.version < have) return false;
    // A corrected pack may keep its version: it is fetched when its bytes differ.
    for (const auto& folder : {o_.downloaded, o_.shipped}) {
      // The downloaded copy is looked at first because `load` also prefers it at equal versions.
      const auto path = folder / platform::path_from_utf8(e.file_name());
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      const auto digest = digest_of(path);
      // A copy that cannot be read counts as different and is fetched again.
      return !digest || *digest != e.sha256;
    }
    // Reached when the version is held under another spelling: `naver.v07.json` reads as 7, but
    // the name built here is `naver.v7.json`.
    return true;
  }

  Update fetch_one(const std::string& base, const Entry& e) {
    auto reply = download::get(base + "/" + e.file_name(), dl_);
    if (reply.failure != download::Failure::none) throw UpdateRefused{failure_of(reply.failure)};
    return install(e, reply.body);
  }

  // Everything is checked before the first byte is written; the rename makes the new file appear
  // whole to a reader loading at the same moment.
  Update install(const Entry& e, const std::string& body) {
    // Hashed before parsing, so bytes other than those the index promised never reach the parser.
    if (sha256_hex(body) != e.sha256) throw UpdateRefused{UpdateFailure::digest_mismatch};
    const auto destination = o_.downloaded / platform::path_from_utf8(e.file_name());
    std::optional<SelectorPack> pack;
    try {
      // Nothing is at this path yet or an older copy is; it only labels errors and the parsed
      // pack.
      pack = parse(body, destination);
    } catch (const std::exception&) {
      throw UpdateRefused{UpdateFailure::invalid_pack};
    }
    // `load` chooses by file name and refuses a pack whose content names another target, so a
    // mismatch must not get into the folder.
    if (pack->target() != e.target || pack->version() != e.version)
      throw UpdateRefused{UpdateFailure::entry_mismatch};
    try {
      std::filesystem::create_directories(o_.downloaded);
      platform::write_whole_file(destination, body);
    } catch (const std::exception&) {
      throw UpdateRefused{UpdateFailure::write_failed};
    }
    return {e.target, e.version, destination};
  }

  // A reference: the options must outlive the run.
  const UpdateOptions& o_;
  download::Options dl_;
  std::set<std::string> discarded_;
  std::vector<Update> installed_;
};

}  // namespace

UpdateOptions UpdateOptions::from(const Settings& s) {
  UpdateOptions o;
  o.base_url = s.selectors_url;
  o.shipped = s.selectors_dir;
  o.downloaded = downloaded_folder(s);
  return o;
}

SelectorPacks::SelectorPacks(UpdateOptions options) : options_(std::move(options)) {}

std::vector<Update> SelectorPacks::fetch() {
  // Trailing slashes go because the file names are joined on with a slash of their own.
  std::string base(text::trim(options_.base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  // An empty address turns updates off without a log line.
  if (base.empty()) return {};
  if (ascii_lower(base.substr(0, 8)) != "https://") {
    selector_fetch_log.warning("셀렉터 갱신 주소가 https 가 아니다. 받지 않는다");
    return {};
  }
  std::lock_guard lock(fetch_mutex_);
  // Declared outside the `try` so that its installed list is still there after a failure.
  Run run(options_);
  try {
    return run.go(base);
  } catch (const UpdateRefused& r) {
    selector_fetch_log.info("셀렉터 갱신을 받지 못했다", {{"reason", to_text(r.kind)}});
  } catch (const std::exception& e) {
    selector_fetch_log.info("셀렉터 갱신을 받지 못했다",
                            {{"reason", to_text(UpdateFailure::unexpected)}, {"error", e.what()}});
  }
  // What went in before the failure stays in.
  return std::move(run.installed());
}

// The mutex is not recursive: `run` must not call this object's `fetch` or `discard`.
bool SelectorPacks::fetch_elsewhere(const std::function<bool()>& run) {
  std::lock_guard lock(fetch_mutex_);
  return run();
}

std::vector<Update> SelectorPacks::refresh_before_publish(
    std::chrono::steady_clock::time_point now) {
  {
    // Held only for the time stamp and released before the download. A second job arriving
    // meanwhile finds the new stamp and goes on without fetching.
    std::lock_guard lock(refresh_mutex_);
    // After a refresh at 0 s, a call at 599 s returns nothing and one at 600 s fetches.
    if (last_refresh_ && now - *last_refresh_ < kRefreshInterval) return {};
    last_refresh_ = now;
  }
  return fetch();
}

std::vector<Update> SelectorPacks::refresh_before_publish() {
  return refresh_before_publish(vl::clock()->steady_now());
}

// With no stamp left, the interval test is skipped at the next refresh.
void SelectorPacks::forget_refresh() {
  std::lock_guard lock(refresh_mutex_);
  last_refresh_.reset();
}

std::vector<std::string> SelectorPacks::downloaded() const {
  return publish::downloaded(options_.downloaded);
}

int SelectorPacks::discard() {
  // Waits for a running fetch, so a pack cannot be installed halfway through the deletion.
  std::lock_guard lock(fetch_mutex_);
  const int count = delete_packs(options_.downloaded, [](const std::string&) { return true; });
  if (count > 0) selector_fetch_log.warning("셀렉터 갱신본을 버렸다", {{"count", count}});
  return count;
}

}  // namespace vl::publish
