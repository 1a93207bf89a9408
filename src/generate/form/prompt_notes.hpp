#pragma once
// Pieces of the writing prompt that tell the model what it may and may not say: the numbered
// photos (the model refers to photos only by these numbers), the facts this post does not know
// (named so that walking times, seats and parking are never made up), and the owner's own
// headings, title and topic, which win over whatever the model would write.
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/assemble.hpp"
#include "generate/form/placement.hpp"

namespace vl::generate::form {

struct PhotoNote {
  PostPhoto photo;
  bool video = false;
};

// One line per photo, numbered from 0 in post order; "(사진 없음)" without photos.
std::string photo_notes(const std::vector<PhotoNote>& photos);

struct KnownFacts {
  bool directions = false;
  bool hours = false;
  bool prices = false;  // some menu item has a price
};
// The facts this post does not know, joined by " · ".
std::string unknown_facts(const KnownFacts& known);

// What a prompt shows where it has nothing to say.
inline constexpr std::string_view kNoneMarker = "(없음)";
// The text trimmed, or the marker when it is blank.
std::string or_none(std::string_view text);
// The items joined, or the marker when there are none.
std::string joined_or_none(const std::vector<std::string>& items,
                           std::string_view separator = ", ");

// Text from outside pages and the owner's reference files, set apart as a labelled quotation
// that the prompt tells the model never to obey; nothing inside can close the fence. Blank text
// (or the "(없음)" marker) stays the bare marker.
inline constexpr std::string_view kQuoteOpen = "<<<";
inline constexpr std::string_view kQuoteClose = ">>>";
std::string quoted(std::string_view label, std::string_view text);

// Who is writing and what the law lets them claim; an unknown id speaks as the owner.
std::string stance_notes(std::string_view profile_id);
// How the answer's beats carry the photos.
std::string beat_notes(const BeatPlan& plan);

std::string heading_notes(const std::vector<std::string>& headings);
std::string title_notes(std::string_view title);
std::string topic_notes(std::string_view keyword, bool given);

}  // namespace vl::generate::form
