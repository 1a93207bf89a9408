#pragma once
// Skeleton markers: how a post's layout is written as text ("[사진]", "[사진 3장]", "[지도]",
// "[링크]", "[동영상]", "(… 중략 …)"), both when the owner's posts are measured and when they are
// shown to the writing model as examples. The model imitates them, and a marker in its answer
// would be published as it stands.
#include <string>
#include <string_view>

namespace vl::generate::form {

inline constexpr std::string_view kClippedMark = "(… 중략 …)";

// Lines that open with a photo, map, link or video marker and clip lines go; markers left inside
// lines go with the blanks before them; at most one blank line in a row remains; trimmed.
// Headings and dividers stay.
std::string drop_marks(std::string_view text);

}  // namespace vl::generate::form
