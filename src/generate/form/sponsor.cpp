/*
 * Turns stored sponsorship details into a post's notice, title tag, hashtag and prompt paragraph,
 * and swaps booking markers for the owner's link. The notice wording starts in lines(), block()
 * joins it, and ensure() puts it on top once remove() has dropped earlier notices.
 * opens_with_notice() builds the same block again and compares, so a change of wording in lines()
 * makes saved posts fail until ensure() runs on them. Title and tag marks come in pairs of
 * functions, one adding and one taking off. Nothing is kept between calls except one compiled
 * regex.
 */
#include "generate/form/sponsor.hpp"

#include <algorithm>

#include "generate/form/dialect.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

bool has(const SponsorInfo& info, SponsorBenefit benefit) {
  return std::find(info.benefits.begin(), info.benefits.end(), benefit) != info.benefits.end();
}

// "을" after a Hangul syllable with a final consonant, else "를".
std::string_view object_particle(std::string_view word) {
  // Stays 0 for an empty word, which then gets "를".
  char32_t last = 0;
  for (std::size_t i = 0; i < word.size();) {
    const auto d = text::decode(word, i);
    last = d.cp;
    i += d.len;
  }
  if (last >= 0xAC00) {
    // Hangul syllables stand in groups of 28 that share their first two letters, and the first of
    // each group has no final consonant. "할인" ends in U+C778: index 7032, remainder 4, so "을".
    // "원고료" ends at index 3276, remainder 0, so "를".
    const char32_t index = last - 0xAC00;
    if (index <= 11171 && index % 28 != 0) return "을";
  }
  return "를";
}

// The pattern holds no spaces because contradictions() strips white space before it searches; an
// alternative written with a space would never match.
const text::Regex& contradiction_re() {
  static const text::Regex re(
      "내돈내산|내돈주고산|제돈주고산|(?:광고|협찬)(?:이|가)?"
      "(?:아님|아닙니다|아니에요|아니예요|아닌글|아닌후기|아닌솔직)");
  return re;
}

// Must agree with the mark that lines() writes for the same style: "[협찬]" for a, "[광고]" for the
// others.
std::string_view tag_of(SponsorStyle style) {
  return style == SponsorStyle::a ? sponsor::kTagSponsored : sponsor::kTagAdvertisement;
}

std::string_view tag_word(SponsorStyle style) {
  return style == SponsorStyle::a ? "협찬" : "광고";
}

}  // namespace

namespace sponsor {

std::string_view benefit_word(SponsorBenefit benefit) {
  switch (benefit) {
    case SponsorBenefit::free:
      return "무료 제공";
    case SponsorBenefit::discount:
      return "할인";
    case SponsorBenefit::fee:
      return "원고료";
    case SponsorBenefit::voucher:
      return "상품권 · 포인트";
    case SponsorBenefit::refund:
      return "구매 금액 환급";
    case SponsorBenefit::commission:
      return "판매 수수료";
  }
  return "";
}

std::optional<SponsorProblem> check(const SponsorInfo& info) {
  return contract::sponsor_problem(info);
}

std::string_view message(SponsorProblem problem) {
  return contract::sponsor_message(problem);
}

// Each sign is replaced, not deleted, so "A*B" becomes "A B" and words do not run together. All
// the signs are single ASCII bytes, so the byte loop cannot cut a UTF-8 character.
std::string clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (std::string_view("*_`[]#>|~\\").find(c) != std::string_view::npos) c = ' ';
  }
  return text::collapse_space(out);
}

std::string benefits_text(const SponsorInfo& info) {
  std::string out;
  // Walks a fixed order instead of the stored one, so the same benefits give the same text
  // whatever their order or repeats: fee, free, free gives "무료 제공 · 원고료". opens_with_notice()
  // compares exact text and depends on this.
  for (SponsorBenefit benefit :
       {SponsorBenefit::free, SponsorBenefit::discount, SponsorBenefit::fee,
        SponsorBenefit::voucher, SponsorBenefit::refund, SponsorBenefit::commission}) {
    if (!has(info, benefit)) continue;
    if (!out.empty()) out += " · ";
    out += benefit_word(benefit);
  }
  return out;
}

// Each style pushes its full sentence first; block() and problems() take front() and need that
// entry to exist.
std::vector<std::string> lines(const SponsorInfo& info) {
  const std::string name = clean(info.name);
  const std::string detail = clean(info.detail);
  const std::string benefits = benefits_text(info);
  // The particle follows the last benefit in the joined text, so it has to be chosen after
  // joining.
  const std::string received = benefits + std::string(object_particle(benefits));
  // A commission is not received yet; a conditional wording would not be a clear notice.
  const bool commission = has(info, SponsorBenefit::commission);
  std::vector<std::string> out;
  switch (info.style) {
    case SponsorStyle::a:
      out.push_back("[협찬] 이 글은 " + name + "에서 " + received + " " +
                    (commission ? "받기로 하고" : "받아") + " 작성한 글입니다.");
      if (!detail.empty()) out.push_back("받은 것: " + detail);
      break;
    case SponsorStyle::b:
      out.push_back("[광고] " + name + "에서 " + received + " " +
                    (commission ? "받기로 하고" : "받고") + " 작성한 광고입니다.");
      if (!detail.empty()) out.push_back("받은 것: " + detail);
      break;
    case SponsorStyle::c:
      out.push_back("[광고] " + name +
                    "에서 소정의 원고료를 받았지만, 직접 겪은 그대로 쓴 후기입니다.");
      // This style's sentence does not name the benefits, so the second line is written even
      // without a detail: "무료 제공" with detail "커피" gives "받은 것: 무료 제공 (커피)".
      out.push_back("받은 것: " + benefits + (detail.empty() ? "" : " (" + detail + ")"));
      break;
  }
  return out;
}

std::string block(const SponsorInfo& info) {
  const auto all = lines(info);
  std::string out = "**" + all.front() + "**";
  // A single line feed, not a blank line, keeps the notice one block; opens_with_notice() compares
  // it with the first block only.
  for (std::size_t i = 1; i < all.size(); ++i) out += "\n" + all[i];
  return out;
}

bool is_disclosure(std::string_view paragraph) {
  // The qualifier is needed: a plain is_disclosure here would find this same function and recurse
  // without end.
  return form::is_disclosure(paragraph);
}

// Takes no SponsorInfo: what counts as a notice rests on is_disclosure() alone, not on the current
// details.
std::string remove(std::string_view markdown) {
  std::vector<std::string> kept;
  for (auto& b : split_blocks(markdown)) {
    if (!is_disclosure(b)) kept.push_back(std::move(b));
  }
  return join_blocks(kept);
}

std::string ensure(std::string_view markdown, const std::optional<SponsorInfo>& info) {
  if (!info) return std::string(markdown);
  // The notice comes from the stored details, never from the body's text.
  const std::string rest = remove(markdown);
  std::string out = block(*info);
  // With nothing left below the notice the text ends in one line feed; otherwise a blank line
  // parts the notice from the body.
  out += rest.empty() ? "\n" : "\n\n" + rest;
  return out;
}

// Looks at the first block only, so a notice further down stays, unlike in remove(). Text without
// a leading notice comes back unchanged rather than split and joined again.
std::string body(std::string_view markdown) {
  auto blocks = split_blocks(markdown);
  if (blocks.empty() || !is_disclosure(blocks.front())) return std::string(markdown);
  blocks.erase(blocks.begin());
  return join_blocks(blocks);
}

bool opens_with_notice(std::string_view markdown, const SponsorInfo& info) {
  const auto blocks = split_blocks(text::trim(markdown));
  // Compares the whole block exactly, so a notice built from an older name or detail no longer
  // counts.
  return !blocks.empty() && blocks.front() == block(info);
}

std::vector<std::string> contradictions(std::string_view markdown) {
  std::vector<std::string> found;
  // The notice is set aside first so that its own words are not searched. With the spaces gone,
  // "내돈 내산" and "내 돈 내산" both become "내돈내산", and phrases are reported in that form.
  const std::string flat = text::without_space(body(markdown));
  for (const auto& m : contradiction_re().find_all(flat)) {
    std::string phrase(m.text());
    if (std::find(found.begin(), found.end(), phrase) == found.end())
      found.push_back(std::move(phrase));
  }
  return found;
}

std::vector<std::string> problems(std::string_view markdown, const SponsorInfo& info) {
  std::vector<std::string> found;
  // Reports the plain sentence, without the ** that block() puts around it.
  if (!opens_with_notice(markdown, info)) found.push_back(lines(info).front());
  for (auto& phrase : contradictions(markdown)) {
    if (std::find(found.begin(), found.end(), phrase) == found.end())
      found.push_back(std::move(phrase));
  }
  return found;
}

std::string title(std::string_view title, const std::optional<SponsorInfo>& info) {
  if (!info || !info->title_prefix) return std::string(title);
  const std::string_view trimmed = text::trim(title);
  // Either tag counts as already marked, so a second call adds nothing. Changing from one tag to
  // the other takes untitle() first.
  if (trimmed.starts_with(kTagSponsored) || trimmed.starts_with(kTagAdvertisement))
    return std::string(trimmed);
  return std::string(tag_of(info->style)) + " " + std::string(trimmed);
}

std::string untitle(std::string_view title) {
  std::string_view trimmed = text::trim(title);
  // One length serves both tags because each is 8 bytes in UTF-8: two brackets and two syllables
  // of 3 bytes. A tag of another length would need its own cut.
  if (trimmed.starts_with(kTagSponsored) || trimmed.starts_with(kTagAdvertisement))
    trimmed.remove_prefix(kTagSponsored.size());
  return std::string(text::trim(trimmed));
}

std::vector<std::string> tags(std::vector<std::string> found,
                              const std::optional<SponsorInfo>& info) {
  if (!info || !info->tag) return found;
  const std::string word(tag_word(info->style));
  // Removing the word first moves it to the front instead of doubling it. Eight other tags plus
  // the word make nine, and the resize below then drops the last one.
  std::erase(found, word);
  found.insert(found.begin(), word);
  if (found.size() > kMaxTags) found.resize(kMaxTags);
  return found;
}

// Checks the front only, where tags() puts the word; the same word later in the list stays.
std::vector<std::string> untag(std::vector<std::string> found) {
  if (!found.empty() && (found.front() == "협찬" || found.front() == "광고"))
    found.erase(found.begin());
  return found;
}

std::string notes(const std::optional<SponsorInfo>& info) {
  if (!info) return "이번 글은 협찬 글이 아니다.";
  const std::string benefits = benefits_text(*info);
  // The prompt must agree with the code around it: ensure() adds the notice, so the model is told
  // not to, and contradictions() finds forbidden wording such as "내돈내산" or "광고 아님".
  return "이번 글은 **" + clean(info->name) + "** 에서 " + benefits +
         std::string(object_particle(benefits)) + " 받고 쓰는 **협찬 글**이다.\n" +
         "협찬 알림 문구는 코드가 글 맨 위에 넣으니, 본문에서 \"체험단\", \"제공받았어요\" "
         "같은 말로 다시 밝히지 않는다.\n"
         "직접 산 것처럼 쓰지 않는다 (\"내돈내산\", \"내 돈 주고\", \"광고 아님\" 같은 말 "
         "금지).\n"
         "겪은 그대로 1인칭으로 쓰고, 부풀린 칭찬은 하지 않는다.";
}

std::vector<std::string> banned_profile(const std::vector<std::string>& profile_terms,
                                        const std::vector<std::string>& owner_terms,
                                        const std::optional<SponsorInfo>& info) {
  // Without a sponsor the owner's terms are ignored and the profile's list is returned as it is,
  // repeats included.
  if (!info) return profile_terms;
  std::vector<std::string> out;
  for (const auto* terms : {&profile_terms, &owner_terms}) {
    for (const auto& term : *terms) {
      if (std::find(out.begin(), out.end(), term) == out.end()) out.push_back(term);
    }
  }
  return out;
}

}  // namespace sponsor

namespace business {

std::string with_lower_scheme(std::string_view url) {
  const auto colon = url.find("://");
  // Without "://" there is no scheme to change. Otherwise only the part before it is lowered,
  // since the rest of an address can depend on case.
  if (colon == std::string_view::npos) return std::string(url);
  return text::to_lower(url.substr(0, colon)) + std::string(url.substr(colon));
}

// The first failing test decides the answer: a space in front of the scheme gives not_web, one
// further on gives spaces.
std::optional<BookingLinkProblem> check_booking_url(std::string_view url) {
  if (url.empty()) return std::nullopt;
  // Schemes are case-insensitive; an owner's pasted "HTTPS://" is still a web address.
  const std::string link = with_lower_scheme(url);
  if (!link.starts_with("https://") && !link.starts_with("http://"))
    return BookingLinkProblem::not_web;
  // Decodes whole characters so that is_space() judges code points, not single bytes of a longer
  // character.
  for (std::size_t i = 0; i < url.size();) {
    const auto d = text::decode(url, i);
    if (text::is_space(d.cp)) return BookingLinkProblem::spaces;
    i += d.len;
  }
  if (!is_safe_link(link)) return BookingLinkProblem::unsafe_character;
  return std::nullopt;
}

std::string notes(const std::optional<Business>& business) {
  constexpr std::string_view map_note =
      "글 끝의 지도는 코드가 붙이니, 위치와 영업시간을 본문에 옮겨 적지 않는다.";
  if (business && !business->booking_url.empty()) {
    // The marker quoted in this prompt has to stay equal to kBookingMark, or link_in() will not
    // find the line the model writes.
    return "이 글에는 **" + sponsor::clean(business->name) + "** 의 예약 링크가 있다.\n" +
           "예시 글이 예약 안내(머리말과 링크)로 끝나면 꼭 그 모양 그대로 쓴다.\n" +
           "링크가 들어갈 줄에는 주소 대신 \"[예약 링크]\" 한 줄만 쓴다.\n" +
           "예시 글에 예약 안내가 없으면 쓰지 않는다.\n" + std::string(map_note);
  }
  std::string out =
      "이번 글에는 링크가 없다. 예시 글이 링크를 가리키는 "
      "머리말(\"⬇️예약⬇️\", "
      "\"아래 "
      "링크\" "
      "같은 것)로 끝나더라도 쓰지 않는다. 가리킬 것이 없는 안내는 빈 약속이다.\n"
      "\"[예약 링크]\", \"[링크]\" 같은 표시도 쓰지 않는다.";
  // A business without a booking link still gets the map note; with no business at all there is
  // none.
  if (business) out += "\n" + std::string(map_note);
  return out;
}

std::string link_in(std::string_view markdown, const std::optional<Business>& business) {
  const bool has_link = business && is_safe_link(business->booking_url);
  std::vector<std::string_view> in;
  // Keeps the last line even when it is empty, so a final line feed survives the join at the end.
  for (std::size_t pos = 0;;) {
    const std::size_t end = markdown.find('\n', pos);
    in.push_back(markdown.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // The marker must be alone on its line apart from blanks and tabs; inside a sentence it stays as
  // text.
  const auto is_marker = [](std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line == kBookingMark;
  };
  // U+200B, the zero-width space, is tested separately so that a line holding only that also
  // counts as blank.
  const auto blank = [](std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
      const auto d = text::decode(line, i);
      if (!text::is_space(d.cp) && d.cp != 0x200B) return false;
      i += d.len;
    }
    return true;
  };
  std::vector<std::string> out;
  bool placed = false;
  // A marker that opened the body takes the blank lines after it along, so that the body still
  // begins with text.
  bool opening = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!is_marker(in[i])) {
      // Marker, blank line, "B" becomes just "B". The first line with text ends this skipping, so
      // later gaps are kept.
      if (opening && blank(in[i])) continue;
      opening = false;
      out.emplace_back(in[i]);
      continue;
    }
    // Only the first marker becomes the link. A later one is dropped, and "A", blank, marker,
    // blank, "B" keeps a single blank line.
    if (has_link && !placed) {
      out.push_back(link_line(business->booking_url));
      placed = true;
      continue;
    }
    if (out.empty()) opening = true;
    // No double gap where the marker stood.
    if (!out.empty() && blank(out.back()) && i + 1 < in.size() && blank(in[i + 1])) out.pop_back();
  }
  return text::join(out, "\n");
}

bool learned_ending(const std::vector<EndingSample>& samples) {
  // Needed because the last comparison would be 0 >= 0, true, for an empty list.
  if (samples.empty()) return false;
  std::size_t with_mark = 0;
  for (const auto& sample : samples) {
    const std::string_view whole = sample.ending.empty() ? sample.excerpt : sample.ending;
    const std::size_t length = text::cp_len(whole);
    // Cuts by code points, not bytes, so the tail cannot begin in the middle of a Hangul syllable.
    const std::string_view tail =
        length > kEndingTail ? text::cp_substr(whole, length - kEndingTail) : whole;
    if (tail.find("[링크]") != std::string_view::npos ||
        tail.find("[지도]") != std::string_view::npos)
      ++with_mark;
  }
  // Doubling avoids the rounding of integer division: of 3 samples 2 are needed, since 1 * 2 is
  // less than 3; of 2 samples 1 is enough.
  return with_mark * 2 >= samples.size();
}

}  // namespace business
}  // namespace vl::generate::form
