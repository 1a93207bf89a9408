// Downloaded selector packs can be anything: the shipped packs, cut, spliced and with values
// swapped for hostile ones, through the pack reader. A pack is read or refused with a
// SelectorError (a text that is not one JSON object with a runtime error), never anything else.
// Random file names through the name reader: what it accepts, written as a name again, reads
// the same.
//
//   vl_selector_fuzz [--seconds N] [--seed S]
#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "fuzz_loop.hpp"
#include "publish/selector_pack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::publish;

const std::array<std::string, 30> kValues = {"null",
                                             "true",
                                             "0",
                                             "-1",
                                             "1e999",
                                             "9223372036854775807",
                                             "\"\"",
                                             "[]",
                                             "{}",
                                             "[[[[]]]]",
                                             "\"javascript:alert(1)\"",
                                             "\"https://evil.example/{id}\"",
                                             "\"http://blog.naver.com/{id}\"",
                                             "\"//evil.example\"",
                                             "\"{id}{id}{id}\"",
                                             "\"\\u0000\"",
                                             "\"\\ud800\"",
                                             "\"가\"",
                                             "\"div > a\"",
                                             "\"::-p-text(x)\"",
                                             "\"stable\"",
                                             "\"fragile\"",
                                             "\"naver\"",
                                             "\"../naver\"",
                                             "\"NAVER\"",
                                             "\"a\"",
                                             "{\"a\":1}",
                                             "[\"x\",1]",
                                             "\"\xFF\"",
                                             ","};

const std::array<std::string, 16> kNamePieces = {"naver",
                                                 "naver_place",
                                                 ".v",
                                                 "1",
                                                 "0",
                                                 "01",
                                                 "999999999999999999",
                                                 "9999999999999999999",
                                                 ".json",
                                                 ".JSON",
                                                 "..",
                                                 "/",
                                                 "-",
                                                 "_",
                                                 "가",
                                                 std::string("\0", 1)};

// One of the shipped packs with a few edits: a value replaced, a stretch cut, or another
// stretch pasted in.
std::string mutated(std::mt19937_64& rng, const std::vector<std::string>& packs) {
  std::string text = packs[rng() % packs.size()];
  for (int n = 1 + static_cast<int>(rng() % 4); n > 0 && !text.empty(); --n) {
    const std::size_t at = rng() % text.size();
    const std::size_t len = std::min<std::size_t>(rng() % 40, text.size() - at);
    switch (rng() % 3) {
      case 0:  // the value after a colon
        if (const auto colon = text.find(':', at); colon != std::string::npos) {
          const auto end = text.find_first_of(",}]", colon + 1);
          text.replace(colon + 1, (end == std::string::npos ? text.size() : end) - colon - 1,
                       kValues[rng() % kValues.size()]);
        }
        break;
      case 1:
        text.erase(at, len);
        break;
      default:
        text.insert(at, text.substr(rng() % text.size(), len));
        break;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> packs;
  for (const auto& e : fs::directory_iterator(vl::shipped_data_dir() / "selectors")) {
    if (e.path().extension() == ".json") packs.push_back(read_file_bytes(e.path()));
  }
  if (packs.empty()) {
    std::fprintf(stderr, "no shipped selector packs under %s\n",
                 vl::shipped_data_dir().string().c_str());
    return 1;
  }
  return vl::fuzz::run_rounds(
      "selector fuzz", argc, argv, [&packs](std::mt19937_64& rng, const vl::fuzz::Round& round) {
        const std::string text = mutated(rng, packs);
        const fs::path path = "naver.v7.json";
        try {
          (void)parse(text, path);
        } catch (const SelectorError&) {
        } catch (const std::runtime_error&) {
          // Not one JSON object: refused before any rule is looked at.
        } catch (const std::exception& e) {
          round.broken(std::string("a pack ended in another error: ") + e.what(), text);
        }

        const std::string name = vl::fuzz::pieces_text(rng, kNamePieces, 8);
        if (const auto parsed = parse_pack_file_name(name)) {
          const auto again = parse_pack_file_name(pack_file_name(parsed->target, parsed->version));
          if (!valid_target(parsed->target) || parsed->version > kMaxPackVersion || !again ||
              again->target != parsed->target || again->version != parsed->version) {
            round.broken("an accepted pack name does not name its pack again", name);
          }
        }
      });
}
