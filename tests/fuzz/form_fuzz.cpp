// Random text through every reader of post bodies and model answers: the body form, the visible
// text, the fact check, copy detection, clichés and the mend's answer reader. Inputs are built
// from the pieces those readers treat specially (Markdown signs, digits of several scripts, won
// and clock signs, line ends, blank-looking characters, broken UTF-8), so most rounds reach deep
// paths. A crash, a sanitizer report or a broken invariant stops the run with the seed and input.
//
//   vl_form_fuzz [--seconds N] [--seed S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/cliche.hpp"
#include "generate/form/copying.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/facts.hpp"
#include "generate/form/mend.hpp"
#include "generate/form/visible.hpp"
#include "text/utf8.hpp"

namespace {

using namespace vl::generate::form;

const std::vector<std::string> kPieces = {"\n",
                                          "\n\n",
                                          "\r\n",
                                          "\r",
                                          " ",
                                          "\t",
                                          "\u3000",
                                          "\u200B",
                                          "\u00A0",
                                          "\u2028",
                                          "가",
                                          "a",
                                          "원",
                                          " 원",
                                          "원이",
                                          "원래",
                                          "만",
                                          "만원",
                                          ",",
                                          ".",
                                          ":",
                                          "-",
                                          ")",
                                          "(",
                                          "0",
                                          "1",
                                          "5",
                                          "9",
                                          "00",
                                          "12",
                                          "010",
                                          "02",
                                          "2,500",
                                          "17:00",
                                          "5:30",
                                          "010-1234-5678",
                                          "２",
                                          "٣",
                                          "০",
                                          "４,５００원",
                                          "#",
                                          "## ",
                                          "### ",
                                          "---",
                                          "![",
                                          "](",
                                          "]",
                                          "[",
                                          "*",
                                          "**",
                                          "[협찬] ",
                                          "|",
                                          "- ",
                                          "1. ",
                                          "/",
                                          "..",
                                          "\\",
                                          "https://x.example/a",
                                          "`",
                                          "\"",
                                          "{",
                                          "}",
                                          "\"paragraphs\"",
                                          "\"n\"",
                                          "\"text\"",
                                          ":[",
                                          "true",
                                          "null",
                                          "1e999",
                                          "-1",
                                          "4.0",
                                          "꼼꼼하게 확인",
                                          "결론적으로",
                                          "단순히 ",
                                          "에 그치지 않",
                                          "한층 더",
                                          "T.",
                                          "전화:",
                                          "\xE0\x80",
                                          "\xFF",
                                          "\xED\xA0\x80",
                                          std::string("\0", 1)};

struct Generator {
  std::mt19937_64 rng;
  std::string text(std::size_t max_pieces) {
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::uniform_int_distribution<std::size_t> count(0, max_pieces);
    std::string out;
    for (auto n = count(rng); n > 0; --n) out += kPieces[pick(rng)];
    return out;
  }
};

[[noreturn]] void broken(const char* what, std::uint64_t seed, long round, std::string_view input) {
  std::fprintf(stderr, "form fuzz: %s (seed %llu, round %ld)\ninput: ", what,
               static_cast<unsigned long long>(seed), round);
  for (const unsigned char c : input) std::fprintf(stderr, "\\x%02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void one_round(Generator& g, std::uint64_t seed, long round) {
  const std::string body = g.text(60);

  // The body form is a fixed point of itself.
  const auto joined = join_blocks(split_blocks(body));
  if (normalize(joined) != joined) broken("normalize is not idempotent", seed, round, body);
  for (const auto& block : split_blocks(body)) {
    (void)classify(block);
    (void)read_image(block);
    (void)is_safe_link(block);
  }
  const auto visible = visible_text(body);

  // Every unsupported number quotes the text at its span.
  const std::vector<std::string> sources = {g.text(20), g.text(20)};
  const auto known_numbers = known(sources, own_phones({g.text(10), g.text(10), g.text(10)}));
  for (const auto& hit : unknown_hits(visible, known_numbers)) {
    if (hit.end < hit.start || vl::text::cp_substr(visible, hit.start, hit.end - hit.start) !=
                                   std::string_view(hit.text)) {
      broken("fact hit does not quote its span", seed, round, visible);
    }
  }

  // Copied passages stand in the body where they say.
  for (const auto& p : copied_passages(body, {body.substr(0, body.size() / 2), sources[0]}, 8)) {
    if (vl::text::cp_substr(body, p.start, p.end - p.start) != std::string_view(p.text)) {
      broken("copied passage does not quote its span", seed, round, body);
    }
  }

  (void)find_cliches(body, {sources[1]});
  const auto fixes = parse_fixes(g.text(30));
  MendAsk ask;
  ask.numbers = {g.text(3)};
  ask.terms = {g.text(2)};
  ask.copied = {g.text(12)};
  const auto chosen = chosen_paragraphs(body, ask);
  (void)mend_values(body, ask, chosen);
  const auto mended = apply_fixes(body, chosen, fixes, {chosen.begin(), chosen.end()});
  if (normalize(mended.markdown) != mended.markdown) {
    broken("a mended body left the body form", seed, round, body);
  }
  (void)drop_numbers(body, ask.numbers);
  (void)drop_bare_labels(g.text(10), g.text(10));
  (void)keep_media(g.text(10), g.text(10));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
    if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  Generator g{std::mt19937_64(seed)};
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long round = 0;
  while (std::chrono::steady_clock::now() < until) one_round(g, seed, round++);
  std::printf("form fuzz: %ld rounds in %.1f s, seed %llu, no fault\n", round, seconds,
              static_cast<unsigned long long>(seed));
  return 0;
}
