#pragma once
// Two fixed pieces of a post made by code, never by the model: the sponsorship notice (always
// the first block, rebuilt from the stored details on every save) and the owner's booking link.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sponsor.hpp"

namespace vl::generate::form {

using contract::SponsorBenefit;
using contract::SponsorInfo;
using contract::SponsorProblem;
using contract::SponsorStyle;

namespace sponsor {

inline constexpr std::string_view kTagSponsored = "[협찬]";
inline constexpr std::string_view kTagAdvertisement = "[광고]";
inline constexpr std::size_t kMaxTags = 8;

std::string_view benefit_word(SponsorBenefit benefit);
// Rules beyond the field limits of the wire model.
std::optional<SponsorProblem> check(const SponsorInfo& info);
std::string_view message(SponsorProblem problem);

// Markdown signs become spaces and white space collapses: owner-typed text as one plain line.
std::string clean(std::string_view text);
std::string benefits_text(const SponsorInfo& info);
std::vector<std::string> lines(const SponsorInfo& info);
// The first line in bold, then the other lines: one block of the body.
std::string block(const SponsorInfo& info);
bool is_disclosure(std::string_view paragraph);
// Every notice dropped wherever it stands; the rest in the body's form.
std::string remove(std::string_view markdown);
// Without sponsorship the body is untouched (a notice typed by hand is the owner's).
std::string ensure(std::string_view markdown, const std::optional<SponsorInfo>& info);
// What the gates measure: the body without a leading notice.
std::string body(std::string_view markdown);
// The body opens with the current notice.
bool opens_with_notice(std::string_view markdown, const SponsorInfo& info);
// Phrases of the body that say the item was bought with the writer's own money, once each, in
// order.
std::vector<std::string> contradictions(std::string_view markdown);
// Empty when the post passes: else the notice's first line when the body does not open with
// the current notice, then each contradicting phrase once, in order.
std::vector<std::string> problems(std::string_view markdown, const SponsorInfo& info);
std::string title(std::string_view title, const std::optional<SponsorInfo>& info);
std::string untitle(std::string_view title);
std::vector<std::string> tags(std::vector<std::string> found,
                              const std::optional<SponsorInfo>& info);
std::vector<std::string> untag(std::vector<std::string> found);
// The writer's prompt paragraph.
std::string notes(const std::optional<SponsorInfo>& info);
// A sponsored post is advertising: the profile's banned terms, then the owner profile's, once.
std::vector<std::string> banned_profile(const std::vector<std::string>& profile_terms,
                                        const std::vector<std::string>& owner_terms,
                                        const std::optional<SponsorInfo>& info);

}  // namespace sponsor

struct Business {
  std::string name;
  std::string booking_url;  // empty: no booking link
};

enum class BookingLinkProblem { not_web, spaces, unsafe_character };

namespace business {

inline constexpr std::string_view kBookingMark = "[예약 링크]";
inline constexpr std::size_t kEndingTail = 400;

// The scheme in lower case, as the post's link rules read it; the rest as it is.
std::string with_lower_scheme(std::string_view url);
// Checked when the owner registers the link (a scheme in any case); empty is allowed (no link).
std::optional<BookingLinkProblem> check_booking_url(std::string_view url);
std::string notes(const std::optional<Business>& business);
// The first marker line becomes the link (when there is one); every other marker line goes,
// taking a blank line before it along when a blank line follows too.
std::string link_in(std::string_view markdown, const std::optional<Business>& business);

struct EndingSample {
  std::string excerpt;
  std::string ending;
};
// True when at least half of the samples end with a link or map mark.
bool learned_ending(const std::vector<EndingSample>& samples);

}  // namespace business
}  // namespace vl::generate::form
