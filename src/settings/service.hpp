#pragma once
// The owner's settings as one object. They live in several stores (the settings table, the model
// routing, the key store, the learned style profile); the onboarding and settings screens see one
// view and change it with one partial update. Values that steer writing follow the owner's own
// blog unless the owner set them: a fixed default would make every owner write someone else's
// length.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/settings.hpp"

namespace vl::db {
class Db;
}
namespace vl::folders {
class PhotoStore;
}
namespace vl::llm {
class KeyStore;
}
namespace vl::generate::profiles {
class Library;
}
namespace vl::style {
class ProfileFile;
}

namespace vl::settings {

inline constexpr std::int64_t kMinTargetChars = 600;
inline constexpr std::int64_t kMaxTargetChars = 3000;
inline constexpr std::int64_t kDefaultTargetChars = 1600;
inline constexpr std::int64_t kMinPhotos = 3;
inline constexpr std::int64_t kMaxPhotos = 40;
inline constexpr std::int64_t kDefaultPhotos = 20;

// What the settings are read from, made at start and handed down.
struct Sources {
  std::filesystem::path data_dir;
  folders::PhotoStore& photos;
  const llm::KeyStore& keys;
  generate::profiles::Library& profiles;
  const style::ProfileFile& style;
};

class Service {
 public:
  explicit Service(Sources sources) : s_(std::move(sources)) {}

  contract::Settings read(db::Db& db) const;
  // Every member sent is checked before any is applied, so a refused update changes nothing;
  // then all of them are applied in one transaction. Answers the settings read afterwards.
  contract::Settings update(db::Db& db, const contract::UpdateSettingsRequest& in) const;

  // The values the writer and the pipeline use. The owner's stored value wins; a measured one
  // (the learned one when not given) only replaces the fixed default.
  std::int64_t target_chars(db::Db& db, std::optional<std::int64_t> measured = std::nullopt) const;
  std::int64_t max_photos(db::Db& db, std::optional<std::int64_t> measured = std::nullopt) const;
  std::filesystem::path blogs_root(db::Db& db) const;
  // The photo store's folder as the screen shows it, even while it cannot be reached.
  std::string blogs_dir_text(db::Db& db) const;
  // The learned blog's median body length and photos per post; 0 where not measured.
  struct Shape {
    std::int64_t chars = 0;
    std::int64_t photos = 0;
  };
  Shape learned_shape() const;
  // Installed stance profile ids and "auto", sorted.
  std::vector<std::string> available_profiles() const;

 private:
  Sources s_;
};

db::PostVisibility default_visibility(db::Db& db);
contract::GeminiPlan gemini_plan(db::Db& db);
contract::DefaultSource default_source(db::Db& db);
// Publications per day, 1 to 10.
std::int64_t daily_limit(db::Db& db);
// Seconds between publications, at least 20.
std::int64_t min_interval_seconds(db::Db& db);

}  // namespace vl::settings
