/*
 * Turns a vision model's JSON answer into one record per photo, and works out a reading order, a
 * cover and a choice of photos for a post. parse_response starts from unanswered records and fills
 * those the answer names by index, the index labels_for prints. separate_groups then tells apart
 * groups that different calls named alike, which matters because choose matches groups by name
 * alone. arrange and choose both rank categories through position_of, so kCategoryOrder sets the
 * order for both. Apart from logging, the functions share no state and work only on their
 * arguments.
 */
#include "photos/vision.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

#include "contracts/parse_json.hpp"
#include "core/ascii.hpp"
#include "core/enum_text.hpp"
#include "core/log.hpp"
#include "folders/intake.hpp"
#include "llm/wire.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::photos {
namespace {

constexpr log::Logger vision_log("vellora.photos");

using contract::Json;

// Positions past the five categories are for values outside the list.
int position_of(std::optional<PhotoCategory> category) {
  // A missing category ranks with "other", at 4; a value outside the list gets 5 and sorts last.
  const PhotoCategory c = category.value_or(PhotoCategory::other);
  for (int i = 0; i < static_cast<int>(std::size(kCategoryOrder)); ++i) {
    if (kCategoryOrder[i] == c) return i;
  }
  return static_cast<int>(std::size(kCategoryOrder));
}

// A whole number, or nothing: strings, booleans and fractions are not indices.
double confidence_of(const Json* v) {
  // Takes a number or a string that is wholly a number and clamps it to 0..1: 1.7 becomes 1.0 and
  // " 0.8 " becomes 0.8, while "80%" leaves a tail after the digits and gives 0.
  double d = 0.0;
  if (v == nullptr) return 0.0;
  if (v->is_number()) {
    d = v->get<double>();
  } else if (v->is_string()) {
    const auto s = text::trim(v->get_ref<const std::string&>());
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, d);
    if (s.empty() || ec != std::errc() || ptr != end) return 0.0;
  } else {
    return 0.0;
  }
  // NaN has to go before the clamp, which would pass it through; infinity also becomes 0, not 1.
  if (!std::isfinite(d)) return 0.0;
  return std::clamp(d, 0.0, 1.0);
}

// Only an explicit no throws a photo away; an unknown keeps it.
bool best_of(const Json* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string()) {
    const std::string s = ascii_lower(text::trim(v->get_ref<const std::string&>()));
    // "No" and " FALSE " throw the photo away; an empty or unfamiliar string keeps it.
    return !(s == "false" || s == "no" || s == "0");
  }
  return true;
}

// Stricter than best_of: the string "true" or the number 1 counts as false, so only a literal true
// marks a photo unusable.
bool exactly_true(const Json* v) {
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Spaces are collapsed before the cut, so runs of them do not use up the limit.
std::string text_cut(const Json* v, std::size_t limit) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(text::cp_cut(text::collapse_space(v->get_ref<const std::string&>()), limit));
}

// The pointer points into the object and lives no longer than it; an absent key gives nullptr,
// which each reader above turns into its own default.
const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool before(const contract::FolderPhoto& a, const contract::FolderPhoto& b) {
  const int pa = position_of(a.category);
  const int pb = position_of(b.category);
  if (pa != pb) return pa < pb;
  return a.ordinal < b.ordinal;
}

}  // namespace

Classification unanswered(std::string file_name) {
  Classification c;
  c.file_name = std::move(file_name);
  return c;
}

std::vector<Classification> parse_response(std::string_view text,
                                           const std::vector<std::string>& files) {
  std::vector<Classification> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(unanswered(f));
  // Kept untouched so that a photo answered twice can be put back to its unanswered state at the
  // end.
  const std::vector<Classification> fallback = out;

  const auto parsed = contract::parse_json(llm::wire::json_object_text(text));
  if (!parsed || !parsed->is_object() || !parsed->contains("photos")) {
    vision_log.warning("사진 분류 응답을 읽지 못했다. 전부 other 로 둔다",
                       {{"photos", static_cast<std::int64_t>(files.size())}});
    return out;
  }
  const Json& list = parsed->at("photos");
  if (!list.is_array()) return out;

  std::set<long long> seen;
  std::set<long long> doubled;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    long long index = -1;
    if (const Json* raw = member(entry, "index")) {
      const auto n = contract::whole_number(*raw);
      if (!n) continue;
      index = *n;
    }
    // A missing index is still -1 and is turned away here; with four files only 0 to 3 pass, which
    // keeps the access to out in bounds.
    if (index < 0 || index >= static_cast<long long>(files.size())) continue;
    // The first entry for an index stays in out for now; the loop after this one undoes it. A
    // third entry changes nothing, since doubled is a set.
    if (!seen.insert(index).second) {
      doubled.insert(index);
      continue;
    }
    Classification& c = out[static_cast<std::size_t>(index)];
    c.category = PhotoCategory::other;
    if (const Json* cat = member(entry, "category"); cat != nullptr && cat->is_string()) {
      const std::string name = ascii_lower(text::trim(cat->get_ref<const std::string&>()));
      // An unknown category name becomes "other" but the photo still counts as answered, unlike an
      // entry that was skipped.
      c.category = from_text<PhotoCategory>(name).value_or(PhotoCategory::other);
    }
    c.confidence = confidence_of(member(entry, "confidence"));
    c.caption = text_cut(member(entry, "caption"), kMaxCaption);
    c.group = text_cut(member(entry, "group"), kMaxGroup);
    c.best = best_of(member(entry, "best"));
    c.person = exactly_true(member(entry, "hasPerson"));
    c.unusable = exactly_true(member(entry, "unusable"));
    c.answered = true;
  }
  // Which of two entries was meant cannot be told.
  for (const long long i : doubled) {
    out[static_cast<std::size_t>(i)] = fallback[static_cast<std::size_t>(i)];
  }
  return out;
}

void separate_groups(std::vector<Classification>& items, const std::vector<std::string>& taken) {
  std::set<std::string, std::less<>> used(taken.begin(), taken.end());
  std::map<std::pair<int, std::string>, std::string> named;
  for (auto& c : items) {
    if (c.group.empty()) continue;
    // The call is part of the key, so photos of one call that share a group keep sharing it. If
    // calls 0 and 1 both say "파스타", the first stays "파스타" and the second becomes "파스타 (2)" for all
    // its photos.
    auto [it, fresh] = named.try_emplace({c.call, c.group});
    if (fresh) {
      std::string name = c.group;
      for (int n = 2; used.count(name) > 0; ++n) name = fmt::format("{} ({})", c.group, n);
      // The new name is reserved at once, so a later group cannot receive it, even one the model
      // itself named that way.
      used.insert(name);
      it->second = std::move(name);
    }
    c.group = it->second;
  }
}

std::vector<std::string> labels_for(std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(fmt::format("[사진 {}]", i));
  return out;
}

std::string subject_names_text(const std::vector<std::string>& names) {
  if (names.empty()) return "(수집된 후보 없음)";
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '\n';
    out += "- ";
    out += n;
  }
  return out;
}

int parallel_for(std::string_view model, std::string_view gemini_plan) {
  // For a Gemini model, any plan text other than "paid", an empty one included, gets the lower
  // free limit; other models ignore the plan.
  const bool gemini = model.starts_with("gemini/");
  return gemini && gemini_plan != "paid" ? kFreeGeminiParallel : kMaxParallel;
}

std::vector<Placement> arrange(const std::vector<ArrangeItem>& items) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A photo that may be mis-classified never opens its section; the owner's order stays.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Within a category, confidence only splits photos into two halves and does not rank them:
    // 0.4, 0.7, 0.9 in the given order become 0.7, 0.9, 0.4. Exactly 0.5 is not low.
    const int pa = position_of(items[a].category);
    const int pb = position_of(items[b].category);
    if (pa != pb) return pa < pb;
    const bool la = items[a].confidence < kLowConfidence;
    const bool lb = items[b].confidence < kLowConfidence;
    return !la && lb;
  });
  std::vector<Placement> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& item = items[order[i]];
    out.push_back(Placement{item.file_name, item.category.value_or(PhotoCategory::other),
                            static_cast<int>(i)});
  }
  return out;
}

std::optional<std::string> cover_of(const std::vector<Placement>& placements) {
  // A menu board says nothing about the shop as a list thumbnail.
  for (const auto wanted :
       {PhotoCategory::outside, PhotoCategory::subject, PhotoCategory::inside}) {
    // The first match wins, so the cover follows the order of the placements, and the category
    // order above outranks it.
    for (const auto& p : placements) {
      if (p.category == wanted) return p.file_name;
    }
  }
  // Reached when there are only reference and other photos, or none at all.
  if (placements.empty()) return std::nullopt;
  return placements.front().file_name;
}

Selection choose(const std::vector<contract::FolderPhoto>& photos, std::optional<int> per_category,
                 int total, bool from_draft) {
  Selection out;
  if (photos.empty()) return out;

  std::vector<contract::FolderPhoto> videos;
  std::vector<contract::FolderPhoto> stills;
  // Videos skip the unusable, group, cap and total steps, and do not count towards the total.
  for (const auto& p : photos) (folders::is_video(p.file_name) ? videos : stills).push_back(p);
  // Sorting first means the earliest photo in reading order claims a group's slot and wins when no
  // member is marked best.
  std::stable_sort(stills.begin(), stills.end(), before);

  auto drop = [&](const contract::FolderPhoto& p, std::string reason) {
    out.reasons[p.file_name] = std::move(reason);
    out.dropped.push_back(p);
  };

  std::vector<contract::FolderPhoto> usable;
  for (const auto& p : stills) {
    if (p.unusable == true) {
      drop(p, "흔들리거나 무엇인지 알아보기 어려워 뺐습니다");
    } else {
      usable.push_back(p);
    }
  }

  // Losers are named only after the pass, so that a reason never names a photo that was itself
  // replaced later.
  std::vector<contract::FolderPhoto> survivors;
  std::map<std::string, std::size_t, std::less<>> slot_of;
  std::vector<std::pair<contract::FolderPhoto, std::string>> losers;  // photo, group
  for (const auto& p : usable) {
    const std::string group = p.photo_group.value_or("");
    if (group.empty()) {
      survivors.push_back(p);
      continue;
    }
    // survivors.size() is the index the push_back below is about to fill, so slot_of points at the
    // group's photo.
    const auto [it, fresh] = slot_of.try_emplace(group, survivors.size());
    if (fresh) {
      survivors.push_back(p);
      continue;
    }
    contract::FolderPhoto& kept = survivors[it->second];
    // A best photo replaces only one that is not best, and takes over its slot. With A not best,
    // then B and C both best, B replaces A and C loses; both reasons name B.
    if (p.is_best == true && kept.is_best != true) {
      losers.emplace_back(kept, group);
      kept = p;
    } else {
      losers.emplace_back(p, group);
    }
  }
  for (const auto& [p, group] : losers) {
    const auto& winner = survivors[slot_of.find(group)->second].file_name;
    drop(p, fmt::format("'{}' 과 겹쳐서 뺐습니다 ({} 을 넣었습니다)", group, winner));
  }

  // A selection from a draft loses only unusable photos and group duplicates; neither the cap nor
  // the total applies.
  if (!from_draft) {
    // A blog whose photos are nearly all "subject" must be able to reach its total.
    const int cap = per_category.value_or(std::max(kDefaultPerCategory, total));
    std::map<int, int> counts;
    std::vector<contract::FolderPhoto> capped;
    // With the defaults the cap is 12 and the total 10: of 15 photos in one category, 3 go here
    // and 2 more in the round-robin below, each with its own reason.
    for (const auto& p : survivors) {
      if (++counts[position_of(p.category)] > cap) {
        drop(p, fmt::format("같은 종류의 사진이 너무 많아 뺐습니다 (한 종류에 {}장까지)", cap));
      } else {
        capped.push_back(p);
      }
    }
    survivors = std::move(capped);

    if (static_cast<int>(survivors.size()) > total) {
      // Round-robin over the categories keeps the kinds balanced; cutting from the end would
      // wipe out the last ones.
      std::map<int, std::vector<std::size_t>> by_category;
      for (std::size_t i = 0; i < survivors.size(); ++i) {
        by_category[position_of(survivors[i].category)].push_back(i);
      }
      std::vector<bool> picked(survivors.size(), false);
      int count = 0;
      // Each round takes the next photo of each category until the total is met. With total 5 and
      // 1 outside, 2 inside and 6 subject photos, round 0 takes one of each and round 1 one inside
      // and one subject, leaving 1, 2 and 2.
      for (std::size_t round = 0; count < total; ++round) {
        bool any = false;
        for (auto& [position, members] : by_category) {
          if (count >= total) break;
          if (round < members.size()) {
            picked[members[round]] = true;
            ++count;
            any = true;
          }
        }
        if (!any) break;
      }
      std::vector<contract::FolderPhoto> kept;
      // Walking by index rather than in picking order keeps the survivors in the order they
      // already had.
      for (std::size_t i = 0; i < survivors.size(); ++i) {
        if (picked[i]) {
          kept.push_back(survivors[i]);
        } else {
          drop(survivors[i], fmt::format("글 한 편에는 사진 {}장까지만 넣습니다", total));
        }
      }
      survivors = std::move(kept);
    }
  }

  out.kept = std::move(survivors);
  if (!videos.empty()) {
    out.kept.insert(out.kept.end(), videos.begin(), videos.end());
    // The videos were appended at the end, so a second sort moves them to their places by category
    // and ordinal; on a tie a still stays ahead of a video.
    std::stable_sort(out.kept.begin(), out.kept.end(), before);
  }
  vision_log.info("사진 선별", {{"given", static_cast<std::int64_t>(photos.size())},
                                {"kept", static_cast<std::int64_t>(out.kept.size())},
                                {"dropped", static_cast<std::int64_t>(out.dropped.size())}});
  return out;
}

}  // namespace vl::photos
