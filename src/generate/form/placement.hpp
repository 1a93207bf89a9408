#pragma once
// Turning the writer's beats into sections with real photos, seating the photos no beat took,
// forcing the owner's headings into their wording and order, planning how many beats a post has,
// and spreading the photos of the finished body so that no run of photos without text grows long.
// Nothing here throws a photo or a text away: photos keep their order among themselves, texts
// keep theirs, and headings and dividers are walls that photos never cross.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/shape.hpp"

namespace vl::generate::form {

inline constexpr int kMaxPhotoRun = 3;
inline constexpr int kMaxPhotosPerBeat = kMaxPhotoRun;
inline constexpr int kMaxPhotoRunCeiling = 5;
inline constexpr double kLearnedPhotosPerBeat = 1.5;
// The opening and closing paragraphs, which carry no beat.
inline constexpr int kFrameParagraphs = 2;

struct BeatPlan {
  int photos = 0;               // videos not counted
  double learned_photos = 0.0;  // photos per post on the owner's blog; 0 when unmeasured
  int beats = 0;
  int photos_per_beat = 0;
  int max_run = kMaxPhotoRun;
  int chars_per_beat = 0;
  // The owner added more photos than the blog usually carries.
  bool crowded() const { return learned_photos > 0 && learned_photos < photos; }
  friend bool operator==(const BeatPlan&, const BeatPlan&) = default;
};

// Extra photos deepen the beats instead of adding more of them: one beat per photo made every
// beat shallow when owners brought many more photos than usual.
BeatPlan beat_plan(int photos, double learned_photos, int target_chars);

// The photo numbers a beat names: its "photos" list, else its single "photo"; values that are not
// whole numbers, numbers outside 0..count-1 and repeats are skipped; at most `cap` are taken.
// A beat that is not an object names none.
std::vector<int> beat_photos(const nlohmann::json& beat, int count, int cap);

struct Sectioned {
  std::vector<Section> sections;
  std::vector<std::string> used;  // file names, in seating order
};

// `photos` in post order; only a list of beats is read, and only its object entries.
Sectioned sections_from(const nlohmann::json& beats, const std::vector<SectionPhoto>& photos,
                        const std::vector<std::string>& owner_headings, int cap);

// The owner heading a model heading stands for (white space ignored; equal, or the owner heading
// contained in the model's decorated one), as an index into `owner_headings`; -1 for none.
int match_heading(std::string_view heading, const std::vector<std::string>& owner_headings);

// The lead group, then each owner heading's group in the owner's order; sections with invented or
// repeated headings lose them and join the group before them.
std::vector<Section> align_headings(std::vector<Section> sections,
                                    const std::vector<std::string>& owner_headings);

// Seats every photo of `photos` (post order) that is not in `used` next to its group or its
// neighbours, at most `cap` photos standing together; returns the photos that found no seat,
// which the writer places after the last section. `used` grows in seating order.
std::vector<SectionPhoto> place_leftovers(std::vector<Section>& sections,
                                          const std::vector<SectionPhoto>& photos,
                                          std::vector<std::string>& used, int cap);

// The rhythm pass reads trimmed blocks of the body form.
bool is_image(std::string_view block);
bool is_rhythm_wall(std::string_view block);
std::size_t longest_run(const std::vector<std::string>& blocks);
// Moves images behind or before texts so that runs stay within `max_run` where the texts between
// walls allow it; text cannot be made up, so a segment without text keeps its run.
std::vector<std::string> spread(std::vector<std::string> blocks, int max_run);

}  // namespace vl::generate::form
