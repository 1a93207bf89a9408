#pragma once
// The profile file: style_profile.json in the data folder, readable and editable by the owner.
// It is derived data (learning again rebuilds it), so reading never fails: missing or damaged
// means no profile. Writing fails loudly, and never leaves a half-written file in place of the
// learnt style.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/enum_text.hpp"
#include "style/profile.hpp"

namespace vl::style {

inline constexpr std::string_view kProfileFileName = "style_profile.json";

// Why a present file was taken for no profile.
enum class ProfileFileProblem { not_json, not_a_profile };

}  // namespace vl::style

VL_ENUM_TEXT(vl::style::ProfileFileProblem, {vl::style::ProfileFileProblem::not_json, "not_json"},
             {vl::style::ProfileFileProblem::not_a_profile, "not_a_profile"});

namespace vl::style {

// The profile as the file holds it: UTF-8 JSON indented by two spaces, Korean and emojis as they
// are, keys in declared order.
std::string profile_text(const StyleProfile& profile);
// The profile a file text holds, or why it holds none.
struct ProfileRead {
  std::optional<StyleProfile> profile;
  std::optional<ProfileFileProblem> problem;
};
ProfileRead profile_from_text(std::string_view text);

class ProfileFile {
 public:
  struct Options {
    // Called with the temporary file once it is written and flushed, before it replaces the
    // profile. Tests stop the process here.
    std::function<void(const std::filesystem::path& temporary)> before_replace;
  };

  explicit ProfileFile(std::filesystem::path data_dir, Options options = {});

  const std::filesystem::path& path() const { return path_; }
  // Never throws.
  std::optional<StyleProfile> read() const;
  // Writes a temporary file beside the profile and renames it over the old one, so that a crash
  // at any moment leaves either the old profile or the new one. Throws
  // std::filesystem::filesystem_error when the profile could not be saved.
  std::filesystem::path write(const StyleProfile& profile) const;
  // Whether a file was deleted. Throws std::filesystem::filesystem_error when it could not be.
  bool clear() const;

 private:
  std::filesystem::path path_;
  Options options_;
};

}  // namespace vl::style
