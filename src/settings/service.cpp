/*
 * Reads and changes the owner's settings as one whole. read() gathers stored values, measurements
 * from the learned writing style and facts from other services into one answer, with a fallback
 * where nothing usable is stored. update() works in two stages: it first checks the members that
 * can be refused, then writes everything in one transaction, with numbers pulled into range
 * instead of refused. It ends by calling read(), so the caller sees what really holds now. The
 * small getters above the class methods serve read() and share its fallbacks.
 */
#include "settings/service.hpp"

#include <algorithm>
#include <system_error>

#include "app_usage/usage_counts.hpp"
#include "core/errors.hpp"
#include "db/repo/settings.hpp"
#include "db/transaction.hpp"
#include "folders/photo_store.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/profiles.hpp"
#include "llm/keys.hpp"
#include "llm/models.hpp"
#include "platform/system.hpp"
#include "publish/pacing.hpp"
#include "publish/quota.hpp"
#include "settings/my_place.hpp"
#include "style/profile_file.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::settings {

namespace {

namespace repo = db::repo::settings;
using contract::Json;

// Values are found in the database by these texts: after changing one, a value stored under the
// old text is no longer read.
constexpr std::string_view kProfileKey = "profile.defaultId";
constexpr std::string_view kTargetCharsKey = "content.targetChars";
constexpr std::string_view kMaxPhotosKey = "content.maxPhotos";
constexpr std::string_view kDefaultSourceKey = "content.defaultSource";
constexpr std::string_view kBlogsRootKey = "folders.blogsRoot";
constexpr std::string_view kVisibilityKey = "publish.autoVisibility";
constexpr std::string_view kGeminiKey = "billing.gemini";
constexpr std::string_view kAuto = "auto";

// An absent key and a value that is not text both come back empty, which the callers treat as "not
// chosen".
std::string stored_text(db::Db& db, std::string_view key) {
  const Json v = repo::get_value(db, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The measured value where the owner stored none, else the stored one; clamped either way.
std::int64_t steered(db::Db& db, std::string_view key, std::int64_t measured, std::int64_t lo,
                     std::int64_t hi, std::int64_t fallback) {
  // A measured 0 means nothing was learned. With limits 1 to 10 and nothing stored, a measured 14
  // gives 10; once the owner has stored 3, the result is 3 whatever was measured.
  if (measured > 0 && repo::get_value(db, key).is_null()) return std::clamp(measured, lo, hi);
  return std::clamp(repo::get_whole(db, key, fallback), lo, hi);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xEA would be -22 there, below 0x20,
// and every Korean folder name would count as having control characters.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A path that is not a directory, a missing one included, counts as empty, so a store folder that
// is gone does not hold the owner to it. A default-made directory_iterator is the end position, so
// equality means there is no entry.
bool is_empty_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return true;
  return std::filesystem::directory_iterator(dir, ec) == std::filesystem::directory_iterator();
}

}  // namespace

// No setting, or a text that is not a known visibility, gives private, so a damaged value cannot
// make posts public.
db::PostVisibility default_visibility(db::Db& db) {
  return from_text<db::PostVisibility>(stored_text(db, kVisibilityKey))
      .value_or(db::PostVisibility::private_);
}

// Only the exact text "paid" selects the paid plan; anything else, an absent setting included, is
// free.
contract::GeminiPlan gemini_plan(db::Db& db) {
  return stored_text(db, kGeminiKey) == "paid" ? contract::GeminiPlan::paid
                                               : contract::GeminiPlan::free;
}

contract::DefaultSource default_source(db::Db& db) {
  return from_text<contract::DefaultSource>(stored_text(db, kDefaultSourceKey))
      .value_or(contract::DefaultSource::auto_);
}

std::int64_t daily_limit(db::Db& db) {
  return publish::quota::daily_limit(db);
}

std::int64_t min_interval_seconds(db::Db& db) {
  return publish::pacing::min_interval_seconds(db);
}

// Negative measurements are raised to 0, which steered() takes as "nothing measured".
Service::Shape Service::learned_shape() const {
  const auto profile = s_.style.read();
  if (!profile) return {};
  return {std::max(profile->layout.body_chars, 0), std::max(profile->layout.photos_per_post, 0)};
}

// A caller that already holds the measured length passes it in; otherwise the learned one is used.
// A length stored by the owner wins over both.
std::int64_t Service::target_chars(db::Db& db, std::optional<std::int64_t> measured) const {
  return steered(db, kTargetCharsKey, measured.value_or(learned_shape().chars), kMinTargetChars,
                 kMaxTargetChars, kDefaultTargetChars);
}

std::int64_t Service::max_photos(db::Db& db, std::optional<std::int64_t> measured) const {
  return steered(db, kMaxPhotosKey, measured.value_or(learned_shape().photos), kMinPhotos,
                 kMaxPhotos, kDefaultPhotos);
}

std::filesystem::path Service::blogs_root(db::Db& db) const {
  return s_.photos.blogs_root(db);
}

// Only file system errors are turned into the stored text; any other failure, such as one from the
// database, still reaches the caller.
std::string Service::blogs_dir_text(db::Db& db) const {
  try {
    return platform::path_to_utf8(blogs_root(db));
  } catch (const std::filesystem::filesystem_error&) {
    // A chosen folder that is gone (an unplugged drive) is still the one the owner chose.
    return stored_text(db, kBlogsRootKey);
  }
}

// The result must stay sorted, because update() looks ids up with a binary search. Duplicates are
// removed in case the profile store lists "auto" as well.
std::vector<std::string> Service::available_profiles() const {
  std::vector<std::string> ids{std::string(kAuto)};
  for (auto& p : s_.profiles.available()) ids.push_back(std::move(p.id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

contract::Settings Service::read(db::Db& db) const {
  contract::Settings out;
  const std::string profile = stored_text(db, kProfileKey);
  out.default_profile_id = profile.empty() ? std::string(kAuto) : profile;
  out.models = {llm::models::resolve(db, "outline"), llm::models::resolve(db, "writing"),
                llm::models::resolve(db, "vision"), llm::models::resolve(db, "embedding")};

  // Taken once and passed on, so the targets and the learned figures shown beside them come from
  // the same reading.
  const Shape learned = learned_shape();
  auto& c = out.content;
  c.target_chars = target_chars(db, learned.chars);
  c.max_photos = max_photos(db, learned.photos);
  c.learned_chars = learned.chars;
  c.learned_photos = learned.photos;
  c.default_source = default_source(db);
  c.my_place = my_place::get(db);
  // Without a learned style the ending keeps its default.
  if (const auto style = s_.style.read()) {
    std::vector<generate::form::business::EndingSample> samples;
    for (const auto& sample : style->samples) samples.push_back({sample.excerpt, sample.ending});
    c.learned_business_ending = generate::form::business::learned_ending(samples);
  }

  out.publish = {daily_limit(db), min_interval_seconds(db), default_visibility(db)};
  out.billing.gemini = gemini_plan(db);
  out.data_dir = platform::path_to_utf8(s_.data_dir);
  out.blogs_dir = blogs_dir_text(db);
  out.configured_providers = s_.keys.configured_providers();
  out.share_usage = app_usage::enabled(db);
  return out;
}

// Absent members are left as they are. Whatever can be refused has to be checked above the
// transaction; a new check belongs there too.
contract::Settings Service::update(db::Db& db, const contract::UpdateSettingsRequest& in) const {
  // Checked first, all of them: a refused member leaves everything as it was.
  std::optional<std::string> profile;
  if (in.default_profile_id) {
    profile = std::string(text::trim(*in.default_profile_id));
    const auto ids = available_profiles();
    if (!std::binary_search(ids.begin(), ids.end(), *profile)) {
      throw EngineError("settings.unknown_profile",
                        "지원하지 않는 글 입장입니다. 목록에서 다시 골라 주세요.", 422,
                        "id=" + *profile + " available=" + text::join(ids, ","));
    }
  }
  std::optional<std::string> blogs_dir;
  if (in.blogs_dir) {
    const std::string wanted(text::trim(*in.blogs_dir));
    const auto path = platform::path_from_utf8(wanted);
    // A relative path is refused because its meaning would change with the folder the engine was
    // started in.
    if (wanted.empty() || has_control(wanted) || !path.is_absolute()) {
      throw contract::ValidationError({"blogsDir"});
    }
    const std::string current = blogs_dir_text(db);
    // The file system compares names without regard to case.
    if (text::to_lower(wanted) != text::to_lower(current)) {
      // Only the setting would change here, not the files, so photos in the current folder would
      // be left behind.
      if (!is_empty_folder(platform::path_from_utf8(current))) {
        throw EngineError("folders.store_has_photos",
                          "이미 올려두신 사진이 있어서 자리만 바꿀 수 없습니다. 설정 화면의 [사진 "
                          "저장소 - 옮기기] 를 눌러주세요. 사진을 같이 옮겨 드립니다.",
                          400);
      }
      // Made now, so a folder that cannot be (a drive that is not there) is refused, never
      // stored.
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      // The return value of create_directories is no use as a test: it is false for a folder that
      // already exists. The error code and a second look decide instead.
      if (ec || !std::filesystem::is_directory(path, ec)) {
        throw EngineError("request.invalid",
                          "그 위치에는 사진 저장소를 만들 수 없습니다. 다른 폴더를 골라 주세요.",
                          422, "문제 필드: blogsDir");
      }
      blogs_dir = wanted;
    }
  }
  std::optional<contract::MyPlace> place;
  // Checked here, so that a bad place number or link throws before the first write.
  if (in.content && in.content->my_place) place = my_place::checked(*in.content->my_place);

  db::transaction(db, [&] {
    if (profile) repo::set_value(db, kProfileKey, *profile);
    if (blogs_dir) repo::set_value(db, kBlogsRootKey, *blogs_dir);
    if (const auto& m = in.models) {
      const std::pair<std::string_view, const std::optional<std::string>*> roles[] = {
          {"outline", &m->outline},
          {"writing", &m->writing},
          {"vision", &m->vision},
          {"embedding", &m->embedding}};
      for (const auto& [role, value] : roles) {
        // The first star follows the pointer, the second opens the optional. A blank model name is
        // skipped and leaves the role's model as it was; it does not clear it.
        if (*value && !text::trim(**value).empty()) {
          llm::models::set_model(db, role, text::trim(**value));
        }
      }
    }
    if (const auto& c = in.content) {
      if (c->target_chars) {
        // Out-of-range numbers are stored as the nearest limit, and read() at the end shows the
        // owner the number that was kept.
        repo::set_value(db, kTargetCharsKey,
                        std::clamp(*c->target_chars, kMinTargetChars, kMaxTargetChars));
      }
      if (c->max_photos) {
        repo::set_value(db, kMaxPhotosKey, std::clamp(*c->max_photos, kMinPhotos, kMaxPhotos));
      }
      if (c->default_source) repo::set_value(db, kDefaultSourceKey, to_text(*c->default_source));
      // Forgetting comes before saving: when a request asks for both, merged() finds no old place
      // and the new one is stored exactly as sent, without the old position.
      if (c->forget_my_place) my_place::forget(db);
      if (place) my_place::save(db, my_place::merged(my_place::get(db), *place));
    }
    if (in.billing && in.billing->gemini)
      repo::set_value(db, kGeminiKey, to_text(*in.billing->gemini));
    if (in.share_usage) app_usage::set_enabled(db, *in.share_usage);
    if (const auto& p = in.publish) {
      // The limits can be changed, never switched off.
      if (p->daily_limit) {
        // A sent 0 or negative limit is stored as 1, and one above the maximum as the maximum.
        repo::set_value(
            db, publish::quota::kDailyLimitKey,
            std::clamp<std::int64_t>(*p->daily_limit, 1, publish::quota::kMaxDailyLimit));
      }
      if (p->min_interval_seconds) {
        // Has a floor but no ceiling: a shorter interval is raised to the floor, a longer one is
        // kept.
        repo::set_value(db, publish::pacing::kMinIntervalKey,
                        std::max(*p->min_interval_seconds, publish::pacing::kMinIntervalFloor));
      }
      if (p->default_visibility) {
        repo::set_value(db, kVisibilityKey, to_text(*p->default_visibility));
      }
    }
  });
  return read(db);
}

}  // namespace vl::settings
