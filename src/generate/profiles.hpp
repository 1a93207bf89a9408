#pragma once
// Stance profiles: whether the writer is the advertiser ("owner") or a visitor, with the tone,
// banned terms and call to action that follow from it. Files are read strictly: a mistyped key
// must never leave a post without its banned terms.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"

namespace vl::generate::profiles {

inline constexpr std::string_view kDefaultProfileId = "owner";
// No file: the stance learned from the blog applies.
inline constexpr std::string_view kAutoProfileId = "auto";

struct Tone {
  std::string voice;
  std::string formality;
  std::string sentence;
  std::vector<std::string> avoid;

  // "{voice}. {formality}. {sentence}", then " 피할 것: " and the avoid items joined by " / ".
  std::string as_prompt() const;
};

struct Cta {
  std::string text;
  std::string placement = "end";
};

struct Profile {
  std::string id;
  std::string name;
  std::string description;
  std::string audience;
  Tone tone;
  std::vector<std::string> banned_terms;
  std::vector<std::string> keyword_patterns;  // each with the marker "{keyword}"
  std::vector<std::string> structure_hints;
  Cta cta;

  // For each keyword in order, each pattern in order, with "{keyword}" replaced.
  std::vector<std::string> expand_keywords(const std::vector<std::string>& keywords) const;
};

enum class ProfileErrorKind { unreadable, unknown_key, missing_key, wrong_type };

// A damaged profile file; reported as an internal error.
struct ProfileError : std::runtime_error {
  ProfileErrorKind kind;
  ProfileError(ProfileErrorKind k, const std::string& text) : std::runtime_error(text), kind(k) {}
};

// Parses one profile file's text; `file` names it in errors.
Profile parse(std::string_view source, std::string_view file);

// The shipped profiles folder.
std::filesystem::path default_directory();

// One profiles folder with its cache, made at start and handed down.
class Library {
 public:
  explicit Library(std::filesystem::path directory = default_directory());

  // The wanted id is `profile_id` trimmed, or "owner" when absent or blank; an id with no file
  // (a deleted profile, "auto", anything that is not a plain id) gives "owner", because
  // generation must not stop for a stale setting. Throws EngineError when "owner" itself is
  // missing or a file's id differs from its name.
  Profile load(std::optional<std::string_view> profile_id = std::nullopt);
  // Every "*.yaml" of the folder in file-name order, loaded.
  std::vector<Profile> available();
  void clear_cache();

 private:
  std::optional<Profile> read(const std::string& id);

  std::filesystem::path directory_;
  std::mutex mutex_;
  std::map<std::string, Profile, std::less<>> cache_;
};

}  // namespace vl::generate::profiles

VL_ENUM_TEXT(vl::generate::profiles::ProfileErrorKind,
             {vl::generate::profiles::ProfileErrorKind::unreadable, "unreadable"},
             {vl::generate::profiles::ProfileErrorKind::unknown_key, "unknown_key"},
             {vl::generate::profiles::ProfileErrorKind::missing_key, "missing_key"},
             {vl::generate::profiles::ProfileErrorKind::wrong_type, "wrong_type"});
