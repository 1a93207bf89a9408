#pragma once
// Reading the writing model's answer, and the two rules that keep the owner's words on top: their
// keyword stands in the title, and a topic they typed wins over what the photos seem to show.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace vl::generate::form {

// The answer as an object with a non-blank `title`. Throws generate.bad_response (400): "AI 답을
// 읽지 못해 …" for text that is not JSON (detail "JSONDecodeError: …"), "AI 답에 제목이 없어 …"
// for any other value or a blank title.
nlohmann::json parse_sections(std::string_view text);

// The model's title with the keyword's words put in front when any of them is missing (order and
// spacing ignored): search engines read the title.
std::string keyed_title(std::string_view title, std::string_view keyword);

// The owner named a topic: the keyword has a word, and the post has no place or not every word of
// the keyword stands in the place's name and address (the screen sends the place name as the
// keyword when the owner typed none).
bool topic_given(std::string_view keyword, bool has_place, std::string_view place_name,
                 std::string_view address);

}  // namespace vl::generate::form
