/*
 * Keeps the photo rows of a folder: their order, their analysis and the reason a photo was
 * dropped. replace writes the list and carries known analysis over, list_unanalyzed names the
 * photos that still lack it, and set_analysis fills them in one by one. reorder changes only
 * ordinals and set_dropped only the reasons. The calls that change several rows run in a
 * transaction, so a failure midway leaves the earlier list in place.
 */
#include "db/repo/folder_photos.hpp"

#include <stdexcept>
#include <unordered_map>

#include "db/transaction.hpp"

namespace vl::db::repo::folder_photos {

namespace {

// The columns the analysis fills, carried over by file name when the list is replaced.
constexpr std::string_view kAnalysisColumns =
    "category, confidence, caption, photo_group, is_best, has_person, unusable, media_title";
// Must equal the number of names in kAnalysisColumns. The insert in replace has 13 placeholders,
// five for the scanned values and these eight, so a new analysis column means changing all three,
// and to_photo as well.
constexpr std::size_t kAnalysisCount = 8;

constexpr std::string_view kDroppedDefault = "뺐습니다";

// NULL means the photo has no category yet and is a normal state; only a text the enum does not
// know is an error.
std::optional<PhotoCategory> stored_category(const Row& row) {
  const auto text = row.get<std::optional<std::string>>("category");
  if (!text) return std::nullopt;
  if (auto v = from_text<PhotoCategory>(*text)) return v;
  // The CHECK constraint makes this a schema that no longer matches the code.
  throw std::runtime_error("blog_folder_photos.category holds an unknown value: " + *text);
}

contract::FolderPhoto to_photo(const Row& row) {
  contract::FolderPhoto p;
  p.file_name = row.get<std::string>("file_name");
  p.ordinal = row.get<std::int64_t>("ordinal");
  p.bytes = row.get<std::int64_t>("bytes");
  p.category = stored_category(row);
  p.confidence = row.get<std::optional<double>>("confidence");
  p.caption = row.get<std::optional<std::string>>("caption");
  p.photo_group = row.get<std::optional<std::string>>("photo_group");
  p.is_best = row.get<std::optional<bool>>("is_best");
  p.has_person = row.get<std::optional<bool>>("has_person");
  p.unusable = row.get<std::optional<bool>>("unusable");
  p.media_title = row.get<std::optional<std::string>>("media_title");
  p.dropped_reason = row.get<std::optional<std::string>>("dropped_reason");
  return p;
}

std::optional<std::string> none_if_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

// The order of steps matters: the old analysis is read into memory first, because the DELETE
// removes the only stored copy. dropped_reason is not among the carried columns, so drops have to
// be set again after a replace.
void replace(Db& db, std::string_view folder_id, const std::vector<ScannedPhoto>& photos) {
  Transaction tx(db);
  std::unordered_map<std::string, std::vector<Value>> analysis;
  for (const Row& row : db.query("SELECT file_name, " + std::string(kAnalysisColumns) +
                                     " FROM blog_folder_photos WHERE folder_id = ?",
                                 {folder_id})) {
    std::vector<Value> values;
    values.reserve(kAnalysisCount);
    // Starts at 1 because column 0 of this SELECT is file_name. The values are copied untyped and
    // go back in the same order in which kAnalysisColumns lists them.
    for (std::size_t i = 1; i <= kAnalysisCount; ++i) values.push_back(row.at(i));
    analysis.emplace(row.get<std::string>("file_name"), std::move(values));
  }
  db.exec("DELETE FROM blog_folder_photos WHERE folder_id = ?", {folder_id});
  Statement insert(
      db, "INSERT INTO blog_folder_photos (folder_id, file_name, ordinal, bytes, mtime, " +
              std::string(kAnalysisColumns) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Stands in for photos whose name the old list did not have, so each row binds the same number
  // of values.
  const std::vector<Value> unanalysed(kAnalysisCount);
  std::vector<Value> params;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const ScannedPhoto& p = photos[i];
    const auto kept = analysis.find(p.file_name);
    const std::vector<Value>& carried = kept == analysis.end() ? unanalysed : kept->second;
    // The index becomes the ordinal, so a fresh list counts from 0 without gaps. reorder relies on
    // ordinals not being negative.
    params = {folder_id, p.file_name, i, p.bytes, p.mtime};
    params.insert(params.end(), carried.begin(), carried.end());
    insert.run(params);
  }
  tx.commit();
}

std::vector<contract::FolderPhoto> list_all(Db& db, std::string_view folder_id) {
  std::vector<contract::FolderPhoto> out;
  for (const Row& row :
       db.query("SELECT file_name, ordinal, bytes, " + std::string(kAnalysisColumns) +
                    ", dropped_reason FROM blog_folder_photos WHERE folder_id = ? "
                    "ORDER BY ordinal, file_name",
                {folder_id})) {
    out.push_back(to_photo(row));
  }
  return out;
}

void set_dropped(Db& db, std::string_view folder_id,
                 const std::map<std::string, std::string, std::less<>>& reasons) {
  // Clearing and setting share one transaction, so a failure cannot leave the folder with its old
  // reasons gone and the new ones half written. A name the folder lacks updates no row.
  Transaction tx(db);
  db.exec("UPDATE blog_folder_photos SET dropped_reason = NULL WHERE folder_id = ?", {folder_id});
  Statement set(db,
                "UPDATE blog_folder_photos SET dropped_reason = ? WHERE folder_id = ? AND "
                "file_name = ?");
  for (const auto& [name, reason] : reasons) {
    set.run({reason.empty() ? kDroppedDefault : std::string_view(reason), folder_id, name});
  }
  tx.commit();
}

std::vector<std::string> list_unanalyzed(Db& db, std::string_view folder_id) {
  std::vector<std::string> out;
  for (const Row& row : db.query(
           "SELECT file_name FROM blog_folder_photos WHERE folder_id = ? AND (category IS NULL OR "
           "unusable IS NULL) ORDER BY ordinal, file_name",
           {folder_id})) {
    out.push_back(row.get<std::string>("file_name"));
  }
  return out;
}

// Overwrites all eight analysis columns at once. Category and unusable both get a value, so the
// photo leaves list_unanalyzed. An empty group or media title is stored as NULL, while an empty
// caption stays an empty text. An unknown file name changes nothing and is not reported.
void set_analysis(Db& db, std::string_view folder_id, std::string_view file_name,
                  const PhotoAnalysis& a) {
  db.exec(
      "UPDATE blog_folder_photos SET category = ?, confidence = ?, caption = ?, photo_group = ?, "
      "is_best = ?, has_person = ?, unusable = ?, media_title = ? WHERE folder_id = ? AND "
      "file_name = ?",
      {to_text(a.category), a.confidence, a.caption, none_if_empty(a.photo_group), a.is_best,
       a.has_person, a.unusable, none_if_empty(a.media_title), folder_id, file_name});
}

void reorder(Db& db, std::string_view folder_id, const std::vector<std::string>& file_names) {
  if (file_names.empty()) return;
  // The keys are views into file_names, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < file_names.size(); ++i) position[file_names[i]] = i;
  // Added to the old ordinals of unnamed photos, it lifts them above each named position, as those
  // end at size - 1. With a, b, c at 0, 1, 2 and the names c, a, the shift is 2: c gets 0, a gets
  // 1 and b gets 1 + 2 = 3. Gaps are harmless, since reading only sorts by ordinal.
  const auto shift = static_cast<std::int64_t>(file_names.size());
  Transaction tx(db);
  const std::vector<Row> rows = db.query(
      "SELECT file_name, ordinal FROM blog_folder_photos WHERE folder_id = ?", {folder_id});
  Statement set(db,
                "UPDATE blog_folder_photos SET ordinal = ? WHERE folder_id = ? AND file_name = ?");
  for (const Row& row : rows) {
    const auto name = row.get<std::string>("file_name");
    const auto named = position.find(name);
    const std::int64_t ordinal = named != position.end() ? static_cast<std::int64_t>(named->second)
                                                         : row.get<std::int64_t>("ordinal") + shift;
    set.run({ordinal, folder_id, name});
  }
  tx.commit();
}

}  // namespace vl::db::repo::folder_photos
