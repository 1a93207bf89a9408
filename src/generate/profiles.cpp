/*
 * Turns YAML profile files into Profile values and serves them by id. Library::load settles which
 * id to use and when to fall back, read looks in the cache and then on disk, and parse checks the
 * structure through Reader, whose failures name the file and the place. Callers receive copies, so
 * they cannot alter a cached profile. The mutex guards the cache alone and is not held while a
 * file is read or parsed.
 */
#include "generate/profiles.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "text/space.hpp"

namespace vl::generate::profiles {

namespace {

constexpr log::Logger profiles_log("vellora.profiles");

// Only such ids become file names; anything else could walk out of the folder.
bool plain_id(std::string_view id) {
  // Upper case, dots and slashes all fail, so "../x" is refused at its first character; an empty
  // id is refused as well.
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Typed access to the nodes of one file. Every failed check ends in fail(), which throws, so a
// method that returns has found the shape it asked for.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  // Must run on a node before the other methods look up keys in it, since this is where a node
  // that is not a map is refused. An empty source loads as null and stops here as wrong_type.
  void only_known(const YAML::Node& map, std::initializer_list<std::string_view> keys,
                  std::string_view where) const {
    if (!map.IsMap()) fail(ProfileErrorKind::wrong_type, where, "키와 값의 묶음이 아니다");
    for (const auto& entry : map) {
      const std::string key = entry.first.Scalar();
      if (std::ranges::find(keys, key) == keys.end()) {
        fail(ProfileErrorKind::unknown_key, where, "모르는 키 " + key);
      }
    }
  }

  // An absent or null key takes the fallback, or is missing_key without one. A number is a scalar
  // too and comes back as written, so `id: 12` gives "12"; a quoted empty string is accepted.
  std::string text(const YAML::Node& map, const char* key, std::string_view where,
                   std::optional<std::string> fallback = std::nullopt) const {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) {
      if (fallback) return *fallback;
      fail(ProfileErrorKind::missing_key, where, std::string("필수 키 ") + key + " 가 없다");
    }
    if (!node.IsScalar())
      fail(ProfileErrorKind::wrong_type, where, std::string(key) + " 는 글자여야 한다");
    return node.Scalar();
  }

  // Lists are optional: an absent or null key gives an empty vector, while a single item that is
  // not a scalar rejects the file.
  std::vector<std::string> texts(const YAML::Node& map, const char* key,
                                 std::string_view where) const {
    const YAML::Node node = map[key];
    std::vector<std::string> out;
    if (!node || node.IsNull()) return out;
    if (!node.IsSequence())
      fail(ProfileErrorKind::wrong_type, where, std::string(key) + " 는 목록이어야 한다");
    for (const auto& item : node) {
      if (!item.IsScalar()) {
        fail(ProfileErrorKind::wrong_type, where, std::string(key) + " 의 항목은 글자여야 한다");
      }
      out.push_back(item.Scalar());
    }
    return out;
  }

  // Checks presence only; parse calls only_known on the result to make sure it is a map.
  const YAML::Node section(const YAML::Node& map, const char* key) const {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) {
      fail(ProfileErrorKind::missing_key, "", std::string("필수 키 ") + key + " 가 없다");
    }
    return node;
  }

  [[noreturn]] void fail(ProfileErrorKind kind, std::string_view where,
                         const std::string& what) const {
    std::string text = file_ + ": ";
    if (!where.empty()) text += std::string(where) + ": ";
    throw ProfileError(kind, text + what);
  }

 private:
  std::string file_;
};

}  // namespace

// With voice "A", formality "B", sentence "C" and avoid x and y the result is "A. B. C 피할 것: x /
// y". No full stop is added after the sentence part.
std::string Tone::as_prompt() const {
  std::string out = voice + ". " + formality + ". " + sentence;
  if (!avoid.empty()) {
    out += " 피할 것: ";
    for (std::size_t i = 0; i < avoid.size(); ++i) {
      if (i > 0) out += " / ";
      out += avoid[i];
    }
  }
  return out;
}

// Gives one result per keyword and pattern, grouped by keyword: a and b with "{keyword} cost" and
// "best {keyword}" give "a cost", "best a", "b cost", "best b". A pattern without the marker is
// repeated unchanged for each keyword, and no patterns means no results.
std::vector<std::string> Profile::expand_keywords(const std::vector<std::string>& keywords) const {
  constexpr std::string_view marker = "{keyword}";
  std::vector<std::string> out;
  for (const auto& keyword : keywords) {
    for (const auto& pattern : keyword_patterns) {
      std::string s;
      std::size_t i = 0;
      // The search moves on through the pattern, never through the output, so a keyword that
      // itself contains the marker is not expanded again.
      for (std::size_t at = pattern.find(marker); at != std::string::npos;
           at = pattern.find(marker, i)) {
        s.append(pattern, i, at - i);
        s += keyword;
        i = at + marker.size();
      }
      s.append(pattern, i);
      out.push_back(std::move(s));
    }
  }
  return out;
}

Profile parse(std::string_view source, std::string_view file) {
  const Reader r(file);
  YAML::Node root;
  try {
    root = YAML::Load(std::string(source));
  } catch (const YAML::Exception& e) {
    r.fail(ProfileErrorKind::unreadable, "", e.what());
  }
  r.only_known(root,
               {"id", "name", "description", "audience", "tone", "banned_terms", "keyword_patterns",
                "structure_hints", "cta"},
               "");
  Profile p;
  p.id = r.text(root, "id", "");
  p.name = r.text(root, "name", "");
  p.description = r.text(root, "description", "");
  p.audience = r.text(root, "audience", "");
  const YAML::Node tone = r.section(root, "tone");
  r.only_known(tone, {"voice", "formality", "sentence", "avoid"}, "tone");
  p.tone.voice = r.text(tone, "voice", "tone");
  p.tone.formality = r.text(tone, "formality", "tone");
  p.tone.sentence = r.text(tone, "sentence", "tone");
  p.tone.avoid = r.texts(tone, "avoid", "tone");
  p.banned_terms = r.texts(root, "banned_terms", "");
  p.keyword_patterns = r.texts(root, "keyword_patterns", "");
  p.structure_hints = r.texts(root, "structure_hints", "");
  const YAML::Node cta = r.section(root, "cta");
  r.only_known(cta, {"text", "placement"}, "cta");
  p.cta.text = r.text(cta, "text", "cta");
  // The one text field with a fallback: a profile that leaves out the placement gets "end".
  p.cta.placement = r.text(cta, "placement", "cta", std::string("end"));
  return p;
}

std::filesystem::path default_directory() {
  return shipped_data_dir() / "profiles";
}

Library::Library(std::filesystem::path directory) : directory_(std::move(directory)) {}

// Absent only when the file cannot be opened; a file that opens but does not parse throws instead,
// so load does not replace it with the default.
std::optional<Profile> Library::read(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = cache_.find(id); it != cache_.end()) return it->second;
  }
  const std::string file = id + ".yaml";
  std::ifstream in(directory_ / file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  Profile p = parse(buffer.str(), file);
  // Compared before the insert below, so a profile whose id differs from its file name never
  // enters the cache.
  if (p.id != id) {
    throw EngineError("profile.id_mismatch",
                      "글 규칙 파일이 손상됐습니다. 앱을 다시 설치해 주세요.", 500,
                      file + " / id=" + p.id);
  }
  std::lock_guard lock(mutex_);
  // Two threads can both miss the cache and parse the same file; the later one then simply
  // overwrites the entry.
  return cache_.insert_or_assign(id, std::move(p)).first->second;
}

Profile Library::load(std::optional<std::string_view> profile_id) {
  std::string wanted(profile_id ? text::trim(*profile_id) : std::string_view());
  if (wanted.empty()) wanted = kDefaultProfileId;
  if (!plain_id(wanted)) {
    profiles_log.warning("글 규칙 id 가 올바르지 않아 기본값을 씁니다", {{"profileId", wanted}});
    wanted = kDefaultProfileId;
  }
  if (auto p = read(wanted)) return std::move(*p);
  if (wanted != kDefaultProfileId) {
    // kAutoProfileId moves on to the default without this warning; other ids without a file are
    // logged.
    if (wanted != kAutoProfileId) {
      profiles_log.warning("글 규칙 파일이 없어 기본값을 씁니다", {{"profileId", wanted}});
    }
    if (auto p = read(std::string(kDefaultProfileId))) return std::move(*p);
  }
  throw EngineError(
      "profile.missing_default", "글 규칙 파일을 찾지 못했습니다. 앱을 다시 설치해 주세요.", 500,
      platform::path_to_utf8(directory_ / (std::string(kDefaultProfileId) + ".yaml")));
}

// Uses the same cache as load. A file that cannot be opened is left out, while parse and id errors
// reach the caller.
std::vector<Profile> Library::available() {
  std::vector<Profile> out;
  for (const auto& id : platform::file_stems(directory_, ".yaml")) {
    if (auto p = read(id)) out.push_back(std::move(*p));
  }
  return out;
}

void Library::clear_cache() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace vl::generate::profiles
