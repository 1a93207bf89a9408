#pragma once
// The photo list of a folder: stored file names in post order, with what the analysis found.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"
#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo {

// One photo as it lies in the photo store.
struct ScannedPhoto {
  std::string file_name;  // stored name
  std::int64_t bytes = 0;
  std::string mtime;  // the stored copy's modification time, as a stored timestamp
  friend bool operator==(const ScannedPhoto&, const ScannedPhoto&) = default;
};

struct PhotoAnalysis {
  PhotoCategory category = PhotoCategory::other;
  double confidence = 0.0;
  std::string caption;
  std::string photo_group;  // empty: none
  bool is_best = false;
  bool has_person = false;
  bool unusable = false;
  std::string media_title;  // empty: none
};

namespace folder_photos {

// Replaces the list in one transaction; ordinals follow the given order. Photos whose file name
// stays keep their analysis: analysis that was paid for is never thrown away.
void replace(Db& db, std::string_view folder_id, const std::vector<ScannedPhoto>& photos);
// In post order: by ordinal, then by file name.
std::vector<contract::FolderPhoto> list_all(Db& db, std::string_view folder_id);
// Clears every dropped reason, then sets the given ones (an empty reason reads "뺐습니다").
void set_dropped(Db& db, std::string_view folder_id,
                 const std::map<std::string, std::string, std::less<>>& reasons);
// File names in post order that still need analysis (no category, or no unusable flag yet).
std::vector<std::string> list_unanalyzed(Db& db, std::string_view folder_id);
void set_analysis(Db& db, std::string_view folder_id, std::string_view file_name,
                  const PhotoAnalysis& analysis);
// Named photos first, at the position of their last mention; the rest after them in their old
// order. An empty list changes nothing; names the folder lacks are ignored.
void reorder(Db& db, std::string_view folder_id, const std::vector<std::string>& file_names);

}  // namespace folder_photos
}  // namespace vl::db::repo
