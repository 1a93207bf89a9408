/*
 * Reads selector packs from JSON, checks their shape, and answers lookups by key. File names carry
 * target and version, so folder scans pick a pack without opening it; `load` takes the highest
 * version, then parses it and compares its target with the name. Parsing is strict about selectors
 * and overlays, and refuses with the file and entry named, so a broken pack fails at load and not
 * in the middle of a publish. The same naming and parsing rules serve the list of downloaded packs
 * and the index that the update run reads.
 */
#include "publish/selector_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "contracts/parse_json.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "text/regex.hpp"

namespace vl::publish {

namespace {

constexpr log::Logger selector_pack_log("vellora.selectors");

// A dot, a letter, then letters, digits, "_" or "-", two underscores and four or more letters or
// digits: a build-hashed CSS-module class, which changes with every build of the page.
const text::Regex& hashed_class() {
  // Compiled once, at first use. `.btn__a1B2c` matches; `.btn__ab1` has too few characters after
  // the underscores, and `[class*="btn__"]` has no leading dot.
  static const text::Regex re(R"(\.[A-Za-z][A-Za-z0-9_-]*__[A-Za-z0-9]{4,})");
  return re;
}

// Just the file name, so messages do not carry the folder.
std::string file_label(const std::filesystem::path& path) {
  return platform::path_to_utf8(path.filename());
}

// Being `[[noreturn]]`, it may end a function that must return a value, as in `mapping`.
[[noreturn]] void refuse(SelectorFailure kind, const std::string& text) {
  throw SelectorError(kind, text);
}

std::string wrong_field(const std::string& file, std::string_view where, std::string_view field) {
  return fmt::format("{}: {} 의 {} 형식이 맞지 않다", file, where, field);
}

// Notes may be one string or lines.
std::string note_of(const PackJson& j, const std::string& file, std::string_view where) {
  if (j.is_string()) return j.get<std::string>();
  if (!j.is_array()) refuse(SelectorFailure::bad_field, wrong_field(file, where, "note"));
  std::string out;
  // A flag and not a test for empty text, so a blank first line keeps its line break: "" and "a"
  // give a break followed by "a".
  bool first = true;
  for (const auto& line : j) {
    if (!line.is_string()) refuse(SelectorFailure::bad_field, wrong_field(file, where, "note"));
    if (!first) out += '\n';
    first = false;
    out += line.get<std::string>();
  }
  return out;
}

// An absent field and an empty one look the same to the caller; a JSON null is not a string and is
// refused.
std::string string_field(const PackJson& obj, std::string_view name, const std::string& file,
                         std::string_view where) {
  const auto it = obj.find(name);
  if (it == obj.end()) return {};
  if (!it->is_string()) refuse(SelectorFailure::bad_field, wrong_field(file, where, name));
  return it->get<std::string>();
}

// Absence gives the fallback, but text such as "true" is refused and not converted.
bool bool_field(const PackJson& obj, std::string_view name, bool fallback, const std::string& file,
                std::string_view where) {
  const auto it = obj.find(name);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) refuse(SelectorFailure::bad_field, wrong_field(file, where, name));
  return it->get<bool>();
}

Selector selector_of(const std::string& key, const PackJson& j, const std::string& file) {
  if (!j.is_object())
    refuse(SelectorFailure::entry_not_object,
           fmt::format("{}: {} 항목이 객체가 아니다", file, key));
  Selector s;
  s.key = key;
  const std::string stability = string_field(j, "stability", file, key);
  // An entry that says nothing about its stability is taken as the weaker kind.
  if (stability.empty()) {
    s.stability = Stability::fragile;
  } else if (auto v = from_text<Stability>(stability)) {
    s.stability = *v;
  } else {
    refuse(SelectorFailure::bad_stability,
           fmt::format("{}: {} 의 stability 는 stable|fragile 이어야 한다", file, key));
  }
  s.primary = string_field(j, "primary", file, key);
  // Tests the primary, the one selector `css` hands out; fallbacks are taken as written.
  if (hashed_class().search(s.primary)) {
    refuse(SelectorFailure::hashed_class,
           fmt::format("{}: {} 가 해시 클래스를 정확일치로 잡는다 ({}). [class*=\"접두\"] "
                       "부분매칭으로 바꾼다.",
                       file, key, s.primary));
  }
  if (const auto it = j.find("fallbacks"); it != j.end()) {
    if (!it->is_array()) refuse(SelectorFailure::bad_field, wrong_field(file, key, "fallbacks"));
    for (const auto& f : *it) {
      if (!f.is_string()) refuse(SelectorFailure::bad_field, wrong_field(file, key, "fallbacks"));
      // Kept in file order, which `candidates` passes on as the order of trying.
      s.fallbacks.push_back(f.get<std::string>());
    }
  }
  if (const auto it = j.find("note"); it != j.end()) s.note = note_of(*it, file, key);
  s.source = string_field(j, "source", file, key);
  // Unmeasured unless the pack says otherwise, and `css` refuses it until then.
  s.verified = bool_field(j, "verified", false, file, key);
  return s;
}

OverlayStep step_of(const PackJson& o, std::string_view name, const std::string& file,
                    const std::string& where) {
  const auto it = o.find(name);
  // An absent step comes back with empty kind and value, not as an error.
  if (it == o.end()) return {};
  if (!it->is_object()) refuse(SelectorFailure::bad_field, wrong_field(file, where, name));
  // Gives paths such as `overlay:popup.detect`, so a message points at the exact step.
  const std::string inner = where + "." + std::string(name);
  return {string_field(*it, "kind", file, inner), string_field(*it, "value", file, inner)};
}

Overlay overlay_of(const PackJson& j, const std::string& file) {
  if (!j.is_object())
    refuse(SelectorFailure::overlay_not_object,
           fmt::format("{}: overlays 항목이 객체가 아니다", file));
  Overlay o;
  // Read first because the messages for the remaining fields are labelled with it.
  o.id = string_field(j, "id", file, "overlays");
  const std::string where = "overlay:" + o.id;
  o.detect = step_of(j, "detect", file, where);
  o.dismiss = step_of(j, "dismiss", file, where);
  o.shadow_dom = bool_field(j, "shadowDom", false, file, where);
  // On unless switched off, unlike the other two flags, which default to false.
  o.requires_visible_filter = bool_field(j, "requiresVisibleFilter", true, file, where);
  if (const auto it = j.find("note"); it != j.end()) o.note = note_of(*it, file, where);
  o.source = string_field(j, "source", file, where);
  o.verified = bool_field(j, "verified", false, file, where);
  return o;
}

// Keys that describe a section instead of being entries of it. `parse` drops them from styles and
// mapping groups, so no style or mapping can go by these names.
bool is_description_key(std::string_view k) {
  return k == "note" || k == "source" || k == "verified";
}

// The pointer leads into `obj` and is good only while that lives. A member holding JSON null still
// gives a pointer, so callers check the type as well.
const PackJson* member(const PackJson& obj, std::string_view name) {
  const auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// What a pack holds once parsed; `parse` fills it completely before a pack refers to it.
struct SelectorPack::Data {
  std::int64_t version = 0;
  std::string target;
  std::filesystem::path path;
  // An object from the start, so the frame lookups work for a pack without that section.
  PackJson frames = PackJson::object();
  std::map<std::string, std::string> styles;
  std::map<std::string, PackJson> mappings;
  std::map<std::string, Selector> selectors;
  std::vector<Overlay> overlays;
};

// Primary first, then the fallbacks; empty texts are left out, since an empty needle would be
// found in any searched text.
std::vector<std::string> Selector::candidates() const {
  std::vector<std::string> out;
  if (!primary.empty()) out.push_back(primary);
  for (const auto& f : fallbacks) {
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

std::int64_t SelectorPack::version() const {
  return data_->version;
}
// This and the getters below return references into the pack's data, so they must not outlive it.
const std::string& SelectorPack::target() const {
  return data_->target;
}
const std::filesystem::path& SelectorPack::path() const {
  return data_->path;
}
const PackJson& SelectorPack::frames() const {
  return data_->frames;
}
const std::map<std::string, std::string>& SelectorPack::styles() const {
  return data_->styles;
}
const std::map<std::string, Selector>& SelectorPack::selectors() const {
  return data_->selectors;
}
const std::vector<Overlay>& SelectorPack::overlays() const {
  return data_->overlays;
}

// An unknown key throws instead of giving an empty selector, so a misspelt key shows at once.
const Selector& SelectorPack::get(std::string_view key) const {
  const auto it = data_->selectors.find(std::string(key));
  if (it == data_->selectors.end()) {
    refuse(SelectorFailure::missing_entry,
           fmt::format("셀렉터가 없다: {} (팩 v{})", key, data_->version));
  }
  return it->second;
}

// The strict way to a selector: the entry must be measured and have a primary.
const std::string& SelectorPack::css(std::string_view key) const {
  const Selector& s = get(key);
  // Checked first: this message says what to do about it.
  if (!s.verified) {
    refuse(SelectorFailure::unverified,
           fmt::format("{}: 아직 실측되지 않은 셀렉터다. 측정 후 verified 를 올린다. (출처 {})",
                       key, s.source.empty() ? std::string("미상") : s.source));
  }
  // A measured entry with only fallbacks has no primary to stand behind; it is refused too.
  if (s.primary.empty())
    refuse(SelectorFailure::no_candidates, fmt::format("{}: 셀렉터가 비어 있다", key));
  return s.primary;
}

// Unlike `css` this does not ask whether the entry was measured, and it may return an empty list.
std::vector<std::string> SelectorPack::candidates(std::string_view key) const {
  return get(key).candidates();
}

const std::string& SelectorPack::style(std::string_view key) const {
  const auto it = data_->styles.find(std::string(key));
  // An empty class name is treated as missing, so the caller can rely on some text.
  if (it == data_->styles.end() || it->second.empty())
    refuse(SelectorFailure::missing_style, fmt::format("스타일 클래스가 없다: {}", key));
  return it->second;
}

PackJson SelectorPack::mapping(std::string_view group, std::string_view key) const {
  const auto g = data_->mappings.find(std::string(group));
  // An unknown group and an unknown key within a group end in the same failure, which names both.
  if (g != data_->mappings.end()) {
    if (const PackJson* v = member(g->second, key)) return *v;
  }
  refuse(SelectorFailure::missing_mapping, fmt::format("매핑이 없다: {}.{}", group, key));
}

PackJson SelectorPack::mapping_group(std::string_view group) const {
  const auto g = data_->mappings.find(std::string(group));
  // A group that held nothing but description keys is empty after parsing and is refused like an
  // absent one.
  if (g == data_->mappings.end() || g->second.empty()) {
    refuse(SelectorFailure::missing_group,
           fmt::format("매핑 묶음이 없다: {} (팩 v{})", group, data_->version));
  }
  return g->second;
}

// Falls back to the built-in prefix when the member is absent, empty or of another type, so a pack
// needs to state it only where it differs.
std::string SelectorPack::input_buffer_prefix() const {
  const PackJson* buffer = member(data_->frames, "inputBuffer");
  if (buffer && buffer->is_object()) {
    const PackJson* v = member(*buffer, "namePrefix");
    if (v && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
  }
  return std::string(kDefaultInputBufferPrefix);
}

// Same rule as the input buffer prefix: a name that is missing or of the wrong shape gives the
// default.
std::string SelectorPack::main_frame_name() const {
  const PackJson* main = member(data_->frames, "main");
  if (main && main->is_object()) {
    const PackJson* v = member(*main, "name");
    if (v && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
  }
  return std::string(kDefaultMainFrameName);
}

std::vector<std::string> SelectorPack::unverified() const {
  std::vector<std::string> out;
  for (const auto& [key, s] : data_->selectors) {
    if (!s.verified) out.push_back(key);
  }
  for (const auto& o : data_->overlays) {
    // The prefix keeps an overlay apart from a selector with the same name in the one sorted list.
    if (!o.verified) out.push_back("overlay:" + o.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Input that is not one JSON object raises `std::runtime_error`; a broken rule of the pack raises
// `SelectorError`. `path` is not opened here: it is stored and gives the label for messages.
SelectorPack parse(std::string_view data, const std::filesystem::path& path) {
  const std::string file = file_label(path);
  const auto parsed = contract::parse_json(data);
  if (!parsed || !parsed->is_object())
    throw std::runtime_error(file + ": not one JSON object in UTF-8");
  const PackJson& top = *parsed;

  // Filled on the side and handed over at the end, so a refusal midway leaves no half-built pack
  // behind.
  auto d = std::make_shared<SelectorPack::Data>();
  d->path = path;
  const PackJson* version = member(top, "version");
  const PackJson* target = member(top, "target");
  // A version past INT64_MAX would wrap to a negative one: it is no int64 version.
  if (!version || !version->is_number_integer() ||
      (version->is_number_unsigned() && version->get<std::uint64_t>() > INT64_MAX) || !target ||
      !target->is_string() || target->get<std::string>().empty()) {
    refuse(SelectorFailure::bad_header,
           fmt::format("{}: version(int) 과 target(str) 이 있어야 한다", file));
  }
  // Safe to convert only after the range test above.
  d->version = version->get<std::int64_t>();
  d->target = target->get<std::string>();

  // The sections from here on are optional; an absent one stays empty.
  if (const PackJson* selectors = member(top, "selectors")) {
    if (!selectors->is_object())
      refuse(SelectorFailure::bad_field, wrong_field(file, "pack", "selectors"));
    // File order, so the first bad entry is the one named.
    for (const auto& [key, entry] : selectors->items()) {
      d->selectors.insert_or_assign(key, selector_of(key, entry, file));
    }
  }
  if (const PackJson* overlays = member(top, "overlays")) {
    if (!overlays->is_array())
      refuse(SelectorFailure::bad_field, wrong_field(file, "pack", "overlays"));
    for (const auto& o : *overlays) d->overlays.push_back(overlay_of(o, file));
  }
  if (const PackJson* styles = member(top, "styles")) {
    if (!styles->is_object())
      refuse(SelectorFailure::bad_field, wrong_field(file, "pack", "styles"));
    for (const auto& [key, value] : styles->items()) {
      if (is_description_key(key)) continue;
      // A value that is not text is kept as its JSON text: the number 3 becomes "3".
      d->styles[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  if (const PackJson* mappings = member(top, "mappings")) {
    if (!mappings->is_object())
      refuse(SelectorFailure::bad_field, wrong_field(file, "pack", "mappings"));
    for (const auto& [group, value] : mappings->items()) {
      if (!value.is_object()) continue;  // a group of another shape is dropped, not an error
      PackJson kept = PackJson::object();
      for (const auto& [key, v] : value.items()) {
        // Values keep their JSON type here, so a mapping may be a number or an object as well as
        // text.
        if (!is_description_key(key)) kept[key] = v;
      }
      d->mappings[group] = std::move(kept);
    }
  }
  if (const PackJson* frames = member(top, "frames")) {
    if (!frames->is_object())
      refuse(SelectorFailure::bad_field, wrong_field(file, "pack", "frames"));
    d->frames = *frames;
  }

  SelectorPack pack;
  pack.data_ = std::move(d);
  return pack;
}

// Lower-case letters, digits and underscores. With dots and slashes shut out, a target cannot
// leave its folder or blur the split at ".v" in a file name.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// `naver.v12.json` loses its extension, splits at ".v" and gives target `naver` and version 12.
// Other names give nothing, so stray files are passed over.
std::optional<PackName> parse_pack_file_name(std::string_view name) {
  constexpr std::string_view ext = ".json";
  // The size test also turns away a file called just `.json`.
  if (name.size() <= ext.size() || name.substr(name.size() - ext.size()) != ext)
    return std::nullopt;
  name.remove_suffix(ext.size());
  const auto dot = name.rfind(".v");
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view target = name.substr(0, dot);
  const std::string_view digits = name.substr(dot + 2);
  if (!valid_target(target) || digits.empty()) return std::nullopt;
  std::int64_t version = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, so the number cannot overflow. If the limit were 255, 25 followed
    // by 5 would pass, as 25 is not above 250 / 10, while 25 followed by 6 would stop, as 249 / 10
    // is 24.
    if (version > (kMaxPackVersion - digit) / 10) return std::nullopt;
    version = version * 10 + digit;
  }
  return PackName{std::string(target), version};
}

std::string version_name(std::string_view target, std::int64_t version) {
  return fmt::format("{}.v{}", target, version);
}

// The one spelling used for writing and downloading. Reading is looser: it also accepts leading
// zeros.
std::string pack_file_name(std::string_view target, std::int64_t version) {
  return version_name(target, version) + ".json";
}

// Goes by names alone; a file listed here may still turn out unreadable or refused when parsed.
std::vector<PackFile> pack_files(const std::filesystem::path& folder) {
  std::vector<PackFile> out;
  for (const auto& stem : platform::file_stems(folder, ".json")) {
    const std::string file = stem + ".json";
    // Names that do not fit the pattern are skipped without a message, unlike in `build_index`.
    if (auto name = parse_pack_file_name(file))
      out.push_back({std::move(*name), folder / platform::path_from_utf8(file)});
  }
  return out;
}

// The order is that of the folder listing, so callers look for the highest version themselves.
std::vector<Found> discover(const std::filesystem::path& folder, std::string_view target) {
  std::vector<Found> out;
  for (const auto& f : pack_files(folder)) {
    if (f.name.target == target) out.push_back({f.name.version, f.path});
  }
  return out;
}

std::string read_file_bytes(const std::filesystem::path& p) {
  // Binary, so that the bytes hashed and parsed are those on disk, with line ends untouched.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + platform::path_to_utf8(p.filename()));
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is normal; a read error must throw, or a cut-off file would pass for a whole
  // one.
  if (in.bad()) throw std::runtime_error("cannot read " + platform::path_to_utf8(p.filename()));
  return out;
}

// Chooses by file name over both folders, then reads just the winner.
SelectorPack load(std::string_view target, const std::filesystem::path& shipped,
                  const std::filesystem::path& downloaded_dir) {
  struct Candidate {
    std::int64_t version;
    int origin;  // 1 (downloaded) wins a tie over 0 (shipped)
    std::filesystem::path path;
  };
  std::optional<Candidate> best;
  auto consider = [&best](const std::vector<Found>& found, int origin) {
    for (const auto& f : found) {
      // Compares version first, then origin. Shipped v3 and downloaded v3 give (3,0) and (3,1), so
      // the download wins; shipped v4 against downloaded v3 gives (4,0), and the shipped one
      // stays.
      if (!best || std::tie(f.version, origin) > std::tie(best->version, best->origin))
        best = Candidate{f.version, origin, f.path};
    }
  };
  consider(discover(shipped, target), 0);
  // An empty path means there is no download folder and limits the choice to shipped packs.
  if (!downloaded_dir.empty()) consider(discover(downloaded_dir, target), 1);
  if (!best) {
    refuse(SelectorFailure::no_pack,
           fmt::format("셀렉터 팩을 찾지 못했다: {} (동봉 {}, 갱신 {})", target,
                       platform::path_to_utf8(shipped), platform::path_to_utf8(downloaded_dir)));
  }
  // No falling back to a lower version: a refused winner must be seen, not papered over.
  SelectorPack pack = parse(read_file_bytes(best->path), best->path);
  // The name picked this file, so content made for another target must not be used under it.
  if (pack.target() != target) {
    refuse(SelectorFailure::target_mismatch,
           fmt::format("{}: 파일명의 target 과 내용이 다르다 ({})", file_label(best->path),
                       pack.target()));
  }
  selector_pack_log.info("셀렉터 팩 로드", {{"target", pack.target()},
                                            {"version", pack.version()},
                                            {"origin", best->origin == 1 ? "갱신본" : "동봉본"},
                                            {"unverified", pack.unverified().size()}});
  return pack;
}

// Loading and updating both take the folder from here; if they differed, installed updates would
// not be found.
std::filesystem::path downloaded_folder(const Settings& s) {
  return s.data_dir / "selectors";
}

// The owner gets one general sentence, while the precise reason travels in the detail.
EngineError selectors_missing(const SelectorError& e) {
  return EngineError("publish.selectors_missing",
                     "네이버 화면 정보를 읽지 못했습니다. 설정 > 관리 > 진단에서 진단 파일을 "
                     "만들어 보내주세요.",
                     500, e.what());
}

// Uses the process settings and gives selector failures the form shown to the owner; `load` itself
// leaves them technical.
SelectorPack load_default(std::string_view target) {
  try {
    const Settings& s = process_settings();
    return load(target, s.selectors_dir, downloaded_folder(s));
  } catch (const SelectorError& e) {
    throw selectors_missing(e);
  }
}

std::vector<std::string> downloaded(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& f : pack_files(folder)) {
    try {
      // Parsed in full, not just listed by name, so a file that `load` would refuse is not
      // reported as in force.
      if (parse(read_file_bytes(f.path), f.path).target() != f.name.target) continue;
    } catch (const std::exception&) {
      continue;  // unreadable or refused: not a pack in force
    }
    out.push_back(version_name(f.name.target, f.name.version));
  }
  // Sorted as text, so `naver.v10` comes before `naver.v2`.
  std::sort(out.begin(), out.end());
  return out;
}

// Strict where the scans are lenient: one unreadable, refused or misnamed file stops the whole
// index, so a faulty pack is not published.
PackJson build_index(const std::filesystem::path& folder) {
  PackJson packs = PackJson::array();
  // Takes the raw stems and not `pack_files`, which would silently leave out a misnamed file.
  for (const auto& stem : platform::file_stems(folder, ".json")) {
    const std::string file = stem + ".json";
    const auto path = folder / platform::path_from_utf8(file);
    // Read once, so the digest below belongs to exactly the bytes that were parsed.
    const std::string bytes = read_file_bytes(path);
    const SelectorPack pack = parse(bytes, path);
    const std::string expected = pack_file_name(pack.target(), pack.version());
    // The name must be the canonical spelling because the downloader builds it from target and
    // version; the target is tested too, since an index entry with an invalid one is turned down
    // there.
    if (file != expected || !valid_target(pack.target())) {
      refuse(SelectorFailure::name_mismatch,
             fmt::format("{}: 파일 이름이 내용과 다르다 — {} 여야 한다", file, expected));
    }
    PackJson entry = PackJson::object();
    entry["target"] = pack.target();
    entry["version"] = pack.version();
    // The value that `install` compares with the hash of the downloaded bytes.
    entry["sha256"] = sha256_hex(bytes);
    packs.push_back(std::move(entry));
  }
  if (packs.empty()) {
    refuse(SelectorFailure::nothing_to_export,
           fmt::format("{}: 내보낼 팩이 없다", platform::path_to_utf8(folder)));
  }
  PackJson index = PackJson::object();
  // No "revoked" list is written; the update run reads its absence as nothing revoked.
  index["packs"] = std::move(packs);
  return index;
}

// Returns 2 for wrong arguments, 1 for a failed build and 0 on success. Text is appended to the
// two strings, and `out` stays as it was when the build fails.
int run_index_command(const std::vector<std::string>& args, std::string& out, std::string& err) {
  if (args.size() != 2 || args[0] != "--index" || args[1].empty()) {
    err += fmt::format("usage: --index <folder>  {}\n", kIndexCommandDescription);
    return 2;
  }
  try {
    // The index is complete before anything is appended, so no partial JSON gets out.
    out += build_index(platform::path_from_utf8(args[1])).dump(2);
    out += '\n';
    return 0;
  } catch (const std::exception& e) {
    err += e.what();
    err += '\n';
    return 1;
  }
}

}  // namespace vl::publish
