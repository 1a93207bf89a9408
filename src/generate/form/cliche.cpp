/*
 * Lists the stock phrases found in a post body, leaving out those the owner's own samples use. The
 * phrase table and its compiled patterns are built once and share indexes, so their order must
 * stay in step. A search first picks the indexes still active for this owner, then scans the text
 * blocks, and finally sorts and deduplicates the hits.
 */
#include "generate/form/cliche.hpp"

#include <algorithm>
#include <set>

#include "generate/form/dialect.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

const std::vector<text::Regex>& cliche_patterns() {
  static const std::vector<text::Regex> compiled = [] {
    std::vector<text::Regex> out;
    for (const auto& c : cliches()) out.emplace_back(c.pattern);
    return out;
  }();
  return compiled;
}

bool starts_with_trimmed(std::string_view block, std::string_view prefix) {
  return text::trim_left(block).starts_with(prefix);
}

}  // namespace

const std::vector<Cliche>& cliches() {
  static const std::vector<Cliche> list = {
      {"꼼꼼", R"(꼼꼼(?:히|하게)\s*(?:확인|살펴|체크|점검|검토|따져|반영|정리|챙))"},
      {"면밀", R"(면밀(?:히|하게|한))"},
      {"중요한 요소", R"(중요한\s*(?:요소|역할)(?:로|를|을)?\s*(?:작용|합니다|해요|하))"},
      {"매우 중요", R"((?:매우|무엇보다|가장)\s*중요(?:합니다|해요|한\s*(?:것은|부분)))"},
      {"그치지 않고", R"(단순(?:히|한)\s*[^.\n]{0,30}?(?:에|만으로|로)\s*그치지\s*않)"},
      {"체계적", R"(체계적(?:인|으로))"},
      {"만전", R"(만전을\s*기)"},
      {"차질", R"(차질\s*(?:이\s*)?없(?:도록|이))"},
      {"다각도", R"(다각도(?:로|에서))"},
      {"핵심적인 역할", R"(핵심적인\s*역할)"},
      {"한층 더", R"(한층\s*더)"},
      {"라고 할 수", R"((?:이)?라고\s*할\s*수\s*있(?:습니다|어요))"},
      {"결론적으로", R"(결론적으로)"},
      {"종합적으로", R"(종합적으로)"},
      {"요약하자면", R"(요약하자면)"},
      {"세심", R"(세심(?:한|하게)\s*(?:주의|배려|관리|검토))"},
      {"신뢰", R"(신뢰(?:성)?(?:을|를)\s*(?:확보|높이))"},
  };
  return list;
}

std::vector<std::string> find_cliches(std::string_view markdown,
                                      const std::vector<std::string>& learned) {
  const auto& list = cliches();
  const auto& patterns = cliche_patterns();
  const std::string owner = text::join(learned, "\n");
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The bare stem in a sample is enough to drop an entry, though a hit in the body needs the
    // whole pattern: an owner who writes "꼼꼼" in any sense switches that entry off.
    if (owner.find(list[i].stem) != std::string::npos || patterns[i].search(owner)) continue;
    active.push_back(i);
  }
  if (active.empty()) return {};

  struct Hit {
    std::size_t block;
    std::size_t at;
    std::string text;
  };
  std::vector<Hit> hits;
  const auto blocks = split_blocks(markdown);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& block = blocks[b];
    // The "#" test covers headings and hashtag lines alike.
    if (read_image(block) || starts_with_trimmed(block, "#") || starts_with_trimmed(block, "---")) {
      continue;
    }
    for (const auto i : active) {
      patterns[i].for_each_span(block, [&](text::ByteSpan s) {
        const auto t = text::trim(std::string_view(block).substr(s.start, s.end - s.start));
        if (!t.empty()) hits.push_back({b, s.start, std::string(t)});
      });
    }
  }
  // Hits arrive pattern by pattern within a block, so a phrase late in the text can come first.
  // Offsets count from the block's start, hence the block index is compared before them.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.block != b.block ? a.block < b.block : a.at < b.at;
  });
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (auto& h : hits) {
    // Repeats are compared as written, so two spacings of one phrase both stay.
    if (seen.insert(h.text).second) out.push_back(std::move(h.text));
  }
  return out;
}

}  // namespace vl::generate::form
