#pragma once
// One folder's material becomes one post: the place's facts, the selected photos and the owner's
// words go to the writing model once, and code builds the body from its answer in the owner's
// measured form. A blog whose usual length is known gets at most two refits of the answer's pieces
// when the body misses the target; a refit is kept only when it comes closer, and every call is
// paid for either way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/folders.hpp"
#include "contracts/sponsor.hpp"
#include "generate/form/length.hpp"
#include "generate/form/prompt_notes.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/profiles.hpp"
#include "style/profile.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::generate::writer {

inline constexpr std::size_t kOwnerIntroLimit = 1500;
inline constexpr double kWriteTemperature = 0.7;

struct WriteTools {
  llm::Gateway& gateway;
  prompts::Library& prompts;
};

struct WriteInput {
  std::optional<contract::PlaceSnapshot> place;  // none for a post without a place
  std::vector<form::PhotoNote> photos;           // selected, in post order
  std::string keyword;
  profiles::Profile profile;  // a sponsored post's banned terms include the owner's
  std::string model;
  std::vector<std::string> fallbacks;
  std::optional<style::StyleProfile> style;
  int target_chars = form::kDefaultTargetChars;
  std::vector<std::string> headings;
  std::string facts_memo;
  std::string blog_topic;
  std::string title;
  std::optional<form::Business> business;
  std::string reference_notes;  // "(없음)" or empty when there are none
  std::optional<contract::SponsorInfo> sponsor;
};

struct ReviewDraft {
  std::string title;
  std::string markdown;
  std::vector<std::string> tags;
  std::vector<std::string> used_photos;  // file names in placement order
  // Over every call of this post's writing, refits thrown away included.
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  std::string model;  // the one that answered the first call
  int refits = 0;     // refit calls made
};

// The selected photos as the writer numbers them.
std::vector<form::PhotoNote> photo_notes_of(const std::vector<contract::FolderPhoto>& photos);

// Throws generate.bad_response (400) for an answer it cannot read or one without a title; every
// gateway failure passes through, a failed refit included.
ReviewDraft write(WriteTools tools, const WriteInput& in);

}  // namespace vl::generate::writer
