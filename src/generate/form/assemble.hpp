#pragma once
// The code half of writing: the model's answer (words and photo numbers) becomes the post body.
// Every selected photo ends up in the body exactly once, the owner's headings stand in their
// wording and order, lines are folded and paragraphs given breath as the owner's blog does, and
// one divider stands before the hashtags when the post carries photos. Photos, headings, the
// divider and links are the code's alone: the model's own are taken out of its texts.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "generate/form/placement.hpp"

namespace vl::generate::form {

struct PostPhoto {
  std::string file;
  std::string category;
  std::string group;
  std::string caption;
};

struct AssembleLayout {
  int breath = 2;
  int wrap_at = 26;
  std::vector<std::string> headings;  // fixed by the owner for this post
  int heading_budget = 0;             // see budget(); kNoHeadings for a blog without headings
  std::string closing_heading;
  int max_run = kMaxPhotoRun;
};

struct Assembled {
  std::string markdown;
  // File names in placement order; a name no body can carry (a path) is logged and left out.
  std::vector<std::string> used;
};

// Members of `payload` that are missing or of another type count as empty.
Assembled assemble(const nlohmann::json& payload, const std::vector<PostPhoto>& photos,
                   const AssembleLayout& layout);

// The answer's hashtags as the body's last line: text items with white space removed and
// leading "#" stripped, repeats (any case) and empties dropped, at most kMaxHashtags.
std::string hashtag_line(const nlohmann::json& hashtags);

}  // namespace vl::generate::form
