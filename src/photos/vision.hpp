#pragma once
// What the vision model says about each photo, and the reading order and the choice of photos
// made from it. The model's answer is untrusted; its own judgement (unusable, best of a group) is
// followed and never re-judged. Faces are recorded but never used for order or choice.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"
#include "db/values.hpp"

namespace vl::photos {

using db::PhotoCategory;

inline constexpr std::size_t kBatchSize = 4;
inline constexpr int kMaxParallel = 4;
// A free Gemini key's per-minute limit would otherwise make every call fail.
inline constexpr int kFreeGeminiParallel = 2;
inline constexpr std::size_t kMaxCaption = 140;
inline constexpr std::size_t kMaxGroup = 40;
inline constexpr std::string_view kUnknownCategory = "알 수 없음";
inline constexpr double kLowConfidence = 0.5;
inline constexpr int kDefaultPerCategory = 12;
inline constexpr int kDefaultTotal = 10;

// Reading order: where is it, what is it like inside, what does it cost, what is it.
inline constexpr PhotoCategory kCategoryOrder[] = {PhotoCategory::outside, PhotoCategory::inside,
                                                   PhotoCategory::reference, PhotoCategory::subject,
                                                   PhotoCategory::other};

struct Classification {
  std::string file_name;
  PhotoCategory category = PhotoCategory::other;
  double confidence = 0.0;
  std::string caption;
  std::string group;  // empty: alone
  bool best = true;
  bool person = false;
  bool unusable = false;
  bool answered = false;  // false: the model gave no usable answer for this photo
  // The call that answered it, numbered within one classification: a group name says something
  // only about the photos that call was shown.
  int call = 0;
};

struct Selection {
  std::vector<contract::FolderPhoto> kept;  // post order
  std::vector<contract::FolderPhoto> dropped;
  std::map<std::string, std::string, std::less<>> reasons;  // file name → reason
};

// One file as `arrange` reads it: no category counts as "other".
struct ArrangeItem {
  std::string file_name;
  std::optional<PhotoCategory> category;
  double confidence = 0.0;
};

struct Placement {
  std::string file_name;
  PhotoCategory category = PhotoCategory::other;
  int ordinal = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// What a photo holds when the model said nothing usable about it.
Classification unanswered(std::string file_name);

// One classification per file, in file order. Never throws.
std::vector<Classification> parse_response(std::string_view text,
                                           const std::vector<std::string>& files);

// Gives every group, keyed by its call and its name, a name of its own: a name that an earlier
// call or one of `taken` (the folder's groups from before) already holds is numbered, "파스타 (2)".
void separate_groups(std::vector<Classification>& items, const std::vector<std::string>& taken);

// "[사진 0]", "[사진 1]", …
std::vector<std::string> labels_for(std::size_t count);
// One name a line after "- ", or "(수집된 후보 없음)".
std::string subject_names_text(const std::vector<std::string>& names);
// Vision calls at the same time for a model under the `billing.gemini` plan.
int parallel_for(std::string_view model, std::string_view gemini_plan);

std::vector<Placement> arrange(const std::vector<ArrangeItem>& items);
std::optional<std::string> cover_of(const std::vector<Placement>& placements);

Selection choose(const std::vector<contract::FolderPhoto>& photos,
                 std::optional<int> per_category = std::nullopt, int total = kDefaultTotal,
                 bool from_draft = false);

}  // namespace vl::photos
