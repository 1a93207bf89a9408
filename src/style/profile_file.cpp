/*
 * Keeps one style profile as a JSON file in the data folder. Reading is forgiving: a missing,
 * unreadable or invalid file gives no profile, and the caller goes on without one. Writing and
 * clearing are strict and throw a filesystem_error when the disk refuses. A write builds the
 * complete text in a temporary file beside the target and then renames it, so an older profile
 * stays in place until the new one is complete.
 */
#include "style/profile_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "contracts/base.hpp"
#include "core/errors.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "platform/private_files.hpp"
#include "platform/system.hpp"

namespace vl::style {
namespace {

constexpr log::Logger profile_file_log("vellora.style.profile");

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p,
                       std::error_code ec) {
  throw std::filesystem::filesystem_error(what, p, ec);
}

}  // namespace

std::string profile_text(const StyleProfile& profile) {
  return contract::to_json(profile).dump(2, ' ', false,
                                         nlohmann::detail::error_handler_t::replace) +
         "\n";
}

ProfileRead profile_from_text(std::string_view text) {
  const auto json = contract::parse_json(text);
  if (!json) return {std::nullopt, ProfileFileProblem::not_json};
  StyleProfile profile;
  try {
    profile = contract::from_json<StyleProfile>(*json);
  } catch (const contract::ValidationError&) {
    return {std::nullopt, ProfileFileProblem::not_a_profile};
  }
  // Checked by hand after the conversion, since both fields are plain strings there. Empty is
  // accepted for each and means not set.
  const bool stance_known =
      profile.stance.empty() || profile.stance == kStanceOwner || profile.stance == kStanceVisitor;
  const bool stamped = profile.analyzed_at.empty() || parse_iso8601(profile.analyzed_at);
  if (!stance_known || !stamped) return {std::nullopt, ProfileFileProblem::not_a_profile};
  return {std::move(profile), std::nullopt};
}

ProfileFile::ProfileFile(std::filesystem::path data_dir, Options options)
    : path_(std::move(data_dir) / platform::path_from_utf8(kProfileFileName)),
      options_(std::move(options)) {}

std::optional<StyleProfile> ProfileFile::read() const {
  try {
    std::ifstream in(path_, std::ios::binary);
    // No file yet is the normal first state, so this returns without a warning.
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    auto read = profile_from_text(text);
    if (read.problem) {
      profile_file_log.warning("문체 프로필을 읽지 못했다. 없는 것으로 둔다",
                               {{"path", platform::path_to_utf8(path_)},
                                {"error", std::string(to_text(*read.problem))}});
    }
    // After a problem the profile is already empty, so both outcomes leave here. The explicit move
    // is needed because a member of a local is not moved on return by itself.
    return std::move(read.profile);
  } catch (const std::exception& e) {
    // A broken profile must never stop the engine: the profile improves posts, nothing needs it.
    profile_file_log.warning(
        "문체 프로필을 읽지 못했다. 없는 것으로 둔다",
        {{"path", platform::path_to_utf8(path_)}, {"error", exception_type_name(e)}});
    return std::nullopt;
  }
}

std::filesystem::path ProfileFile::write(const StyleProfile& profile) const {
  const auto folder = path_.parent_path();
  std::error_code ec;
  platform::create_private_folder(folder, ec);
  if (ec) fail("문체 프로필 폴더를 만들지 못했다", folder, ec);

  // A name of its own per write: two writers never share a temporary file.
  auto temporary = path_;
  temporary += platform::path_from_utf8("." + random_uuid_hex().substr(0, 12) + ".tmp");
  try {
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out)
        fail("문체 프로필을 쓰지 못했다", temporary, std::make_error_code(std::errc::io_error));
      const auto text = profile_text(profile);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Writing may only fill a buffer; flushing, and closing below, bring a full disk to light
      // before the rename can replace a good profile.
      out.flush();
      if (!out)
        fail("문체 프로필을 쓰지 못했다", temporary, std::make_error_code(std::errc::io_error));
      out.close();
      if (out.fail()) {
        fail("문체 프로필을 쓰지 못했다", temporary, std::make_error_code(std::errc::io_error));
      }
    }
    // The hook sees the finished temporary file while the old profile is still in place; if it
    // throws, the old one stays.
    if (options_.before_replace) options_.before_replace(temporary);
    std::filesystem::rename(temporary, path_, ec);
    if (ec) fail("문체 프로필을 바꿔 넣지 못했다", path_, ec);
  } catch (...) {
    // A separate error code keeps a failed cleanup from hiding the error that is thrown on.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  profile_file_log.info("문체 프로필 저장",
                        {{"blogId", profile.blog_id}, {"posts", profile.post_count}});
  return path_;
}

bool ProfileFile::clear() const {
  std::error_code ec;
  // A file that is not there is no error: remove returns false and leaves `ec` clear, so false
  // means there was nothing to delete.
  const bool removed = std::filesystem::remove(path_, ec);
  if (ec) fail("문체 프로필을 지우지 못했다", path_, ec);
  return removed;
}

}  // namespace vl::style
