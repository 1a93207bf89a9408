// Arbitrary request bodies and query strings against every model a route reads. A body is read
// into its model or refused with a ValidationError, never anything else (no other exception, no
// crash, no sanitizer report); a body that was read reads the same once written back. Bodies are
// built from JSON pieces and the models' own member names, so most rounds reach the field
// checks rather than stopping at the first byte.
//
//   vl_contract_fuzz [--seconds N] [--seed S]
#include <array>
#include <map>
#include <random>
#include <string>

#include "contracts/ai.hpp"
#include "contracts/folder_commands.hpp"
#include "contracts/folders.hpp"
#include "contracts/notifications.hpp"
#include "contracts/places.hpp"
#include "contracts/posts.hpp"
#include "contracts/publish.hpp"
#include "contracts/settings.hpp"
#include "fuzz_loop.hpp"

namespace {

using namespace vl::contract;

const std::array<std::string, 69> kPieces = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":",
                                             "\"",
                                             "\"\"",
                                             "null",
                                             "true",
                                             "false",
                                             "0",
                                             "-1",
                                             "1e999",
                                             "0.5",
                                             "123456789012345678901234567890",
                                             "\"가\"",
                                             "\"\\u0000\"",
                                             "\"\\ud800\"",
                                             "\\",
                                             " ",
                                             "\n",
                                             "\xFF",
                                             "\xED\xA0\x80",
                                             std::string("\0", 1),
                                             "\"a\":",
                                             "{\"",
                                             "\"}",
                                             "\"keyword\":",
                                             "\"photos\":",
                                             "\"force\":",
                                             "\"mode\":",
                                             "\"visibility\":",
                                             "\"publishAt\":",
                                             "\"headings\":",
                                             "\"placeId\":",
                                             "\"source\":",
                                             "\"sponsor\":",
                                             "\"fileNames\":",
                                             "\"query\":",
                                             "\"topic\":",
                                             "\"keywords\":",
                                             "\"documentIds\":",
                                             "\"postType\":",
                                             "\"title\":",
                                             "\"markdown\":",
                                             "\"tags\":",
                                             "\"stage\":",
                                             "\"keys\":",
                                             "\"provider\":",
                                             "\"key\":",
                                             "\"openai\"",
                                             "\"gemini\"",
                                             "\"anthropic\"",
                                             "\"draft\"",
                                             "\"public\"",
                                             "\"private\"",
                                             "\"now\"",
                                             "\"schedule\"",
                                             "\"2026-12-24T18:00:00+09:00\"",
                                             "\"2026-12-24T18:00:00\"",
                                             "\"1234567890\"",
                                             "\"/tmp/a.jpg\"",
                                             "\"../a.jpg\"",
                                             "\"kind\":",
                                             "\"brand\":",
                                             "\"ids\":",
                                             "\"body\":",
                                             "\"update\""};

// Values for any query name, whether or not they fit it. The row of nines exceeds 64 bits, 1e3
// begins like an integer but is not a plain one, and the NUL is again built with a length. "%00"
// stays three ordinary characters, since no URL decoding happens between this table and the
// reader.
const std::array<std::string, 12> kQueryValues = {
    "",         "0", "-1", "50",  "999999999999999999999", "review",
    "approved", "x", "가", "1e3", std::string("\0", 1),    "%00"};

// Reads the body as T, writes it, then reads and writes that result again. The two written texts
// are compared with each other and not with the body, whose spacing need not survive a first pass.
template <class T>
void read_as(const std::string& body, const vl::fuzz::Round& round) {
  // Declared outside the first try block because the second one starts from it.
  std::string once;
  try {
    once = write_body(parse_body<T>(body));
  } catch (const ValidationError&) {
    // A refusal is a correct outcome and leaves nothing to write back, so the second step is
    // skipped.
    return;
  } catch (const std::exception& e) {
    // This handler must stay below the ValidationError one: handlers are tried in order, and a
    // general one placed first could take refusals for failures.
    round.broken(std::string("a body ended in another error: ") + e.what(), body);
  }
  try {
    // No refusal is excused in this step: the text came from write_body, so the same model has to
    // accept it.
    if (write_body(parse_body<T>(once)) != once)
      round.broken("a written body reads differently", once);
  } catch (const std::exception& e) {
    round.broken(std::string("a written body is refused: ") + e.what(), once);
  }
}

template <class T>
void query_as(const std::multimap<std::string, std::string>& params, const vl::fuzz::Round& round) {
  // There is no written form to compare for a query, so the check is only that reading ends
  // normally or with a ValidationError.
  try {
    (void)parse_query<T>(params);
  } catch (const ValidationError&) {
  } catch (const std::exception& e) {
    std::string shown;
    // Flattens the parameters for the report: limit -1 and q x become "limit=-1&q=x&". Nothing is
    // escaped, so a value that holds a NUL goes in as it is.
    for (const auto& [k, v] : params) shown += k + "=" + v + "&";
    round.broken(std::string("a query ended in another error: ") + e.what(), shown);
  }
}

// Mostly one object of member pieces, sometimes anything at all.
std::string body_text(std::mt19937_64& rng) {
  // The pieces may come out as a bare "force":true, which becomes a valid object only once the
  // braces below are put around it.
  std::string body = vl::fuzz::pieces_text(rng, kPieces, 40);
  // Three texts in four get the braces. The rest stay bare, which lets arrays, lone scalars and
  // broken beginnings reach the readers too.
  if (rng() % 4 != 0) body = "{" + body + "}";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  return vl::fuzz::run_rounds(
      "contract fuzz", argc, argv, [](std::mt19937_64& rng, const vl::fuzz::Round& round) {
        // One body goes to all twelve models, so members meant for one model also turn up as
        // foreign members in the others. A new request model needs its own line here, and its
        // member names in kPieces if rounds are to reach its field checks.
        const std::string body = body_text(rng);
        read_as<CreateFolderRequest>(body, round);
        read_as<PublishFolderRequest>(body, round);
        read_as<ReorderPhotosRequest>(body, round);
        read_as<SearchPlacesRequest>(body, round);
        read_as<CreatePostRequest>(body, round);
        read_as<UpdatePostRequest>(body, round);
        read_as<PostSponsor>(body, round);
        read_as<BrowserStageRequest>(body, round);
        read_as<SetProviderKeysRequest>(body, round);
        read_as<TestProviderKeyRequest>(body, round);
        read_as<AddNotification>(body, round);
        read_as<MarkNotificationsRead>(body, round);

        // A multimap keeps repeated names, so a query can carry limit twice with different values.
        std::multimap<std::string, std::string> params;
        // Draws zero to four parameters; the empty query shows how each model copes when every
        // name is absent.
        for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
          static const std::array<const char*, 6> kNames = {"status", "limit",  "offset",
                                                            "q",      "hidden", "wait"};
          // Name and value are drawn independently, so status can receive "-1" and offset can
          // receive "approved".
          params.emplace(kNames[rng() % kNames.size()], kQueryValues[rng() % kQueryValues.size()]);
        }
        query_as<FolderListQuery>(params, round);
        query_as<PostListQuery>(params, round);
        query_as<LoginQuery>(params, round);
        query_as<SessionStatusQuery>(params, round);
      });
}
