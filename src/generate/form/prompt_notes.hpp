#pragma once
// Pieces of the writing prompt that tell the model what it may and may not say: the numbered
// photos (the model refers to photos only by these numbers), the facts this post does not know
// (named so that walking times, seats and parking are never made up), and the owner's own
// headings, title and topic, which win over whatever the model would write.
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/assemble.hpp"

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

std::string heading_notes(const std::vector<std::string>& headings);
std::string title_notes(std::string_view title);
std::string topic_notes(std::string_view keyword, bool given);

}  // namespace vl::generate::form
