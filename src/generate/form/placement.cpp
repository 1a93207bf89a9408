/*
 * Works out how a post's photos and text are shared out, and turns the model's answer into an
 * ordered layout. beat_plan sets the amounts from the photo count and the learned habit.
 * sections_from reads the answer into sections and lists the files it used; align_headings puts
 * those sections in the owner's heading order; place_leftovers seats the photos missing from the
 * used list and adds them to it. spread works later in the chain, on finished text blocks, and
 * breaks up long photo runs without changing the order of the photos or of the texts.
 */
#include "generate/form/placement.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "contracts/parse_json.hpp"
#include "core/log.hpp"
#include "generate/form/dialect.hpp"
#include "text/number.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

constexpr log::Logger placement_log("vellora.generate.form.placement");

// Reads a photo number in whichever form a model writes it: 3, 3.0, "3" and " +3 " all give 3.
// Fractions are cut toward zero, so 2.7 gives 2. A value outside int gives nothing instead of
// wrapping to some other photo's number.
std::optional<int> placement_whole_number(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // Unsigned values are tested apart because one above the int64 range would wrap to a negative
    // number if read as signed.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(t);
  }
  if (v.is_string()) {
    std::string_view s = text::trim(v.get_ref<const std::string&>());
    // from_chars does not accept a leading plus sign.
    if (s.starts_with('+')) s.remove_prefix(1);
    int out = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole string must be used up, so "3번" is refused and not read as 3.
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;  // booleans, null, lists and objects are not photo numbers
}

bool placement_has_text(const Section& s) {
  return std::any_of(s.texts.begin(), s.texts.end(),
                     [](const std::string& t) { return !text::is_blank(t); });
}

// How many photos may still follow the section's text without a run longer than `cap`. With a cap
// of 3, two own photos and one in the tail, a section with text has room for 2 more and one
// without text has none. The result can be negative, so callers test for more than zero.
int room_after(const Section& s, int cap) {
  const int tail = static_cast<int>(s.tail.size());
  if (placement_has_text(s)) return cap - tail;
  // Without text the tail runs on from the section's own photos.
  return cap - static_cast<int>(s.photos.size()) - tail;
}

int room_before(const Section& s, int cap) {
  return cap - static_cast<int>(s.head.size());
}

}  // namespace

BeatPlan beat_plan(int photos, double learned_photos, int target_chars) {
  BeatPlan plan;
  photos = std::max(photos, 0);
  plan.photos = photos;
  // An infinite or NaN average counts as no habit at all and takes the first branch below.
  plan.learned_photos = std::isfinite(learned_photos) ? learned_photos : 0.0;
  // ⌈photos / 1.5⌉ in whole numbers.
  const int usual = std::max((2 * photos + 2) / 3, 1);
  // The habit matters only when there are more photos than usual. Then the post keeps its learned
  // number of beats and packs more photos into each, where the other branch would add beats.
  if (plan.learned_photos <= 0 || photos <= plan.learned_photos) {
    plan.beats = usual;
    plan.photos_per_beat = photos <= 1 ? 1 : 2;
    plan.max_run = kMaxPhotoRun;
  } else {
    // Ties go to the even number, so 2.5 gives 2 beats. The floor of 1 keeps the division below
    // from dividing by zero.
    const int learned_beats = static_cast<int>(
        std::max<long long>(text::round_half_even(plan.learned_photos / kLearnedPhotosPerBeat), 1));
    // Rounded up: 13 photos over 4 learned beats give (13 + 3) / 4 = 4 per beat.
    int per_beat = (photos + learned_beats - 1) / learned_beats;
    plan.max_run = std::min(std::max(per_beat + 1, kMaxPhotoRun), kMaxPhotoRunCeiling);
    per_beat = std::min(per_beat, plan.max_run);
    plan.photos_per_beat = per_beat;
    // Counted again because the ceiling may have lowered per_beat. For 13 photos, 4 per beat gives
    // 4 beats, but if it were cut to 3 the post would need 5.
    plan.beats = std::max((photos + per_beat - 1) / per_beat, learned_beats);
  }
  // The frame paragraphs take a share of the length too, so they count in the divisor. A negative
  // target gives 0.
  plan.chars_per_beat = std::max(target_chars / (plan.beats + kFrameParagraphs), 0);
  return plan;
}

// Gives the beat's valid photo numbers, counted from 0, in the order written and without repeats.
// A `photos` value that is not a list is passed over in favour of `photo`.
std::vector<int> beat_photos(const nlohmann::json& beat, int count, int cap) {
  std::vector<int> out;
  if (!beat.is_object() || cap <= 0) return out;
  std::vector<nlohmann::json> values;
  if (const auto it = beat.find("photos"); it != beat.end() && it->is_array()) {
    values.assign(it->begin(), it->end());
  } else if (const auto one = beat.find("photo"); one != beat.end()) {
    values.push_back(*one);
  } else {
    // Stands for no photo: the range check below throws it out, so the result is empty.
    values.push_back(-1);
  }
  for (const auto& v : values) {
    const auto n = placement_whole_number(v);
    if (!n || *n < 0 || *n >= count) continue;
    if (std::find(out.begin(), out.end(), *n) != out.end()) continue;
    out.push_back(*n);
    // The cap counts accepted numbers only; bad or repeated ones take no place.
    if (static_cast<int>(out.size()) >= cap) break;
  }
  return out;
}

namespace {

// The first owner heading, in order and not yet placed, that the model heading stands for.
int placement_owner_match(std::string_view heading, const std::vector<std::string>& owner_headings,
                          const std::vector<bool>* placed) {
  // Compared without white space and in one direction: the model's heading must contain the
  // owner's. "아늑한 창가자리 소개" matches the owner's "창가 자리", but "창가" alone does not.
  const std::string model = text::without_space(heading);
  if (model.empty()) return -1;
  for (std::size_t i = 0; i < owner_headings.size(); ++i) {
    if (placed && (*placed)[i]) continue;
    const std::string owner = text::without_space(owner_headings[i]);
    // An empty owner heading would be found in any text and match everything.
    if (owner.empty()) continue;
    // Models decorate a heading (an adjective in front, a word after).
    if (model.find(owner) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int match_heading(std::string_view heading, const std::vector<std::string>& owner_headings) {
  return placement_owner_match(heading, owner_headings, nullptr);
}

Sectioned sections_from(const nlohmann::json& beats, const std::vector<SectionPhoto>& photos,
                        const std::vector<std::string>& owner_headings, int cap) {
  Sectioned out;
  if (!beats.is_array()) return out;
  std::vector<bool> taken(photos.size(), false);
  // Kept well inside int, since photo numbers are compared as int.
  const int count = static_cast<int>(std::min<std::size_t>(photos.size(), 1u << 30));
  for (const auto& beat : beats) {
    if (!beat.is_object()) continue;
    const std::string text(text::trim(contract::string_member(beat, "text")));
    const std::string heading = text::collapse_space(contract::string_member(beat, "heading"));
    std::vector<int> fresh;
    // The first beat to name a photo gets it. The cap was applied before this filter, so photos
    // already taken still use up places in a later beat's list.
    for (int n : beat_photos(beat, count, cap))
      if (!taken[static_cast<std::size_t>(n)]) fresh.push_back(n);
    // A beat with no new photos becomes a section only if its heading stands for one of the
    // owner's. Otherwise its text joins the section before it, and is dropped when there is none
    // yet.
    if (fresh.empty()) {
      if (text.empty()) continue;
      if (match_heading(heading, owner_headings) >= 0) {
        Section s;
        s.heading = heading;
        s.texts.push_back(text);
        out.sections.push_back(std::move(s));
      } else if (!out.sections.empty()) {
        // Models often talk about one group over two beats; the second must not vanish.
        out.sections.back().texts.push_back(text);
      }
      continue;
    }
    Section s;
    s.heading = heading;
    s.price = text::collapse_space(contract::string_member(beat, "price"));
    for (int n : fresh) {
      const auto& photo = photos[static_cast<std::size_t>(n)];
      taken[static_cast<std::size_t>(n)] = true;
      s.photos.push_back(photo);
      out.used.push_back(photo.file);
    }
    if (!text.empty()) s.texts.push_back(text);
    out.sections.push_back(std::move(s));
  }
  return out;
}

std::vector<Section> align_headings(std::vector<Section> sections,
                                    const std::vector<std::string>& owner_headings) {
  // Without owner headings the model's own headings and prices stay as they are.
  if (owner_headings.empty()) return sections;
  std::vector<Section> lead;
  std::vector<std::vector<Section>> groups(owner_headings.size());
  std::vector<bool> placed(owner_headings.size(), false);
  // Points at the group being filled. `groups` has its full size from the start and does not grow,
  // so the pointer stays valid.
  std::vector<Section>* current = &lead;
  for (auto& s : sections) {
    // A section without a match follows the one before it. With owner headings A, B and sections
    // x, B, y, A, the lead holds x, A's group holds A, and B's holds B and y; the result is x, A,
    // B, y. A heading used a second time finds its owner heading already placed and is treated as
    // unmatched.
    const int hit = placement_owner_match(s.heading, owner_headings, &placed);
    if (hit >= 0) {
      const auto i = static_cast<std::size_t>(hit);
      placed[i] = true;
      s.heading = std::string(text::trim(owner_headings[i]));
      current = &groups[i];
    } else {
      // A price without its heading means nothing.
      s.heading.clear();
      s.price.clear();
    }
    current->push_back(std::move(s));
  }
  std::string missing = "[";
  bool any_missing = false;
  // Missing headings are only logged; no empty section is made for them.
  for (std::size_t i = 0; i < owner_headings.size(); ++i) {
    if (placed[i]) continue;
    if (any_missing) missing += ',';
    any_missing = true;
    log::append_json_string(missing, std::string(text::trim(owner_headings[i])));
  }
  missing += ']';
  if (any_missing)
    placement_log.warning("사장님이 정한 제목을 모델이 빠뜨렸다",
                          {{"missing", log::RawJson{std::move(missing)}}});
  std::vector<Section> out = std::move(lead);
  for (auto& g : groups)
    for (auto& s : g) out.push_back(std::move(s));
  return out;
}

// Seats each photo not in `used` next to a related one and returns those that found no room. It
// tries the photo's group first, then the nearest earlier photo in the list, then the nearest
// later one. Photos are told apart by file name, so a repeated file is seated once.
std::vector<SectionPhoto> place_leftovers(std::vector<Section>& sections,
                                          const std::vector<SectionPhoto>& photos,
                                          std::vector<std::string>& used, int cap) {
  std::vector<SectionPhoto> orphans;
  std::unordered_map<std::string, bool> placed;
  for (const auto& f : used) placed[f] = true;
  if (sections.empty()) {
    // With no section to sit in, each unused photo is an orphan.
    for (const auto& p : photos) {
      if (placed.count(p.file)) continue;
      placed[p.file] = true;
      used.push_back(p.file);
      orphans.push_back(p);
    }
    return orphans;
  }
  struct Seat {
    std::size_t section = 0;
    bool in_head = false;
  };
  // Where each seated file stands. It is updated on each placement, so a photo seated now can draw
  // the next one to it.
  std::unordered_map<std::string, Seat> seat;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    for (const auto& p : sections[i].head) seat.emplace(p.file, Seat{i, true});
    for (const auto& p : sections[i].photos) seat.emplace(p.file, Seat{i, false});
    for (const auto& p : sections[i].tail) seat.emplace(p.file, Seat{i, false});
  }
  auto seat_after = [&](const SectionPhoto& p, std::size_t s) {
    sections[s].tail.push_back(p);
    seat[p.file] = Seat{s, false};
  };
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const SectionPhoto& p = photos[i];
    if (placed.count(p.file)) continue;
    bool done = false;
    if (!p.group.empty()) {
      for (std::size_t j = 0; j < photos.size(); ++j) {
        if (j == i || photos[j].group != p.group) continue;
        const auto it = seat.find(photos[j].file);
        if (it == seat.end()) continue;
        // Only the first seated photo of the group is tried.
        if (room_after(sections[it->second.section], cap) > 0) {
          seat_after(p, it->second.section);
          done = true;
        }
        break;
      }
    }
    // Walks back past full sections until one has room. The test comes before the decrement, so j
    // stops at 0 without wrapping.
    for (std::size_t j = i; !done && j-- > 0;) {
      const auto it = seat.find(photos[j].file);
      if (it == seat.end()) continue;
      const Seat at = it->second;
      Section& s = sections[at.section];
      if (at.in_head) {
        // The exterior shot before the first heading pulls the interior one next to it.
        if (room_before(s, cap) > 0) {
          s.head.push_back(p);
          seat[p.file] = Seat{at.section, true};
          done = true;
        }
      } else if (room_after(s, cap) > 0) {
        seat_after(p, at.section);
        done = true;
      }
    }
    // Last resort: the photo goes into the head of the section holding a later neighbour, just
    // before that neighbour if it is in the head itself, otherwise at the head's end.
    for (std::size_t j = i + 1; !done && j < photos.size(); ++j) {
      const auto it = seat.find(photos[j].file);
      if (it == seat.end()) continue;
      const Seat at = it->second;
      Section& s = sections[at.section];
      if (room_before(s, cap) <= 0) continue;
      auto pos = s.head.end();
      if (at.in_head) {
        pos = std::find_if(s.head.begin(), s.head.end(),
                           [&](const SectionPhoto& h) { return h.file == photos[j].file; });
      }
      s.head.insert(pos, p);
      seat[p.file] = Seat{at.section, true};
      done = true;
    }
    placed[p.file] = true;
    // Orphans are entered as used too, so the caller must place the returned ones or they are
    // lost.
    used.push_back(p.file);
    if (!done) orphans.push_back(p);
  }
  return orphans;
}

bool is_image(std::string_view block) {
  // A path is no image of this post: targets are bare file names.
  return read_image(block).has_value();
}

// Blocks that photos may not be moved across. The blank after the marks is required, so "##태그" is
// no wall, and "---" must be the whole block.
bool is_rhythm_wall(std::string_view block) {
  const std::string_view b = text::trim(block);
  return b.starts_with("## ") || b.starts_with("### ") || b == "---";
}

std::size_t longest_run(const std::vector<std::string>& blocks) {
  std::size_t best = 0;
  std::size_t run = 0;
  for (const auto& b : blocks) {
    run = is_image(b) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

namespace {

// One segment between walls, images and texts only.
void spread_segment(std::vector<std::string>& segment, std::size_t max_run,
                    std::vector<std::string>& out) {
  std::vector<std::string> texts;
  std::vector<std::string> images;
  // For each image, the number of texts in front of it: slot 0 is before the first text, slot
  // `last` after the final one.
  std::vector<std::size_t> slot;
  for (auto& b : segment) {
    if (is_image(b)) {
      images.push_back(std::move(b));
      slot.push_back(texts.size());
    } else {
      texts.push_back(std::move(b));
    }
  }
  const std::size_t last = texts.size();
  std::vector<std::size_t> held(last + 1, 0);
  std::size_t prev = 0;
  // Moves images later when their slot is full. With a limit of 2, p1 p2 p3 p4 A B becomes p1 p2 A
  // p3 p4 B. Slots may not fall below the previous one, which keeps the photos in order. The last
  // slot takes whatever is left, however many.
  for (auto& s : slot) {
    s = std::max(s, prev);
    while (s < last && held[s] >= max_run) ++s;
    ++held[s];
    prev = s;
  }
  if (held[last] > max_run) {
    // Pull the overflow behind the last text back into free places earlier on.
    std::fill(held.begin(), held.end(), 0);
    std::size_t next = last;
    // Goes from the last image back, each at or before the slot of the one after it. With a limit
    // of 2, A B and then p1 to p5 becomes p1 A p2 p3 B p4 p5. If there are more images than
    // places, the surplus gathers in slot 0 and that run stays too long.
    for (std::size_t i = slot.size(); i-- > 0;) {
      std::size_t s = std::min(slot[i], next);
      while (s > 0 && held[s] >= max_run) --s;
      ++held[s];
      slot[i] = s;
      next = s;
    }
  }
  std::size_t img = 0;
  for (std::size_t t = 0; t <= last; ++t) {
    while (img < images.size() && slot[img] == t) out.push_back(std::move(images[img++]));
    if (t < last) out.push_back(std::move(texts[t]));
  }
}

}  // namespace

std::vector<std::string> spread(std::vector<std::string> blocks, int max_run) {
  // A limit below 1 would leave no slot able to hold an image.
  const std::size_t cap = static_cast<std::size_t>(std::max(max_run, 1));
  std::vector<std::string> out;
  out.reserve(blocks.size());
  std::vector<std::string> segment;
  auto flush = [&] {
    const bool has_image = std::any_of(segment.begin(), segment.end(),
                                       [](const std::string& b) { return is_image(b); });
    const bool has_text = std::any_of(segment.begin(), segment.end(),
                                      [](const std::string& b) { return !is_image(b); });
    // Photos with no text between the walls cannot be broken up, so they pass through even when
    // over the limit. A segment already within it is left untouched.
    if (!has_image || !has_text || longest_run(segment) <= cap) {
      for (auto& b : segment) out.push_back(std::move(b));
    } else {
      spread_segment(segment, cap, out);
    }
    segment.clear();
  };
  for (auto& b : blocks) {
    if (is_rhythm_wall(b)) {
      // The segment before the wall must be written out first to keep its place.
      flush();
      out.push_back(std::move(b));
    } else {
      segment.push_back(std::move(b));
    }
  }
  // The blocks after the last wall are still waiting in `segment`.
  flush();
  return out;
}

}  // namespace vl::generate::form
