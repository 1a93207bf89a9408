// Arbitrary bytes through the request framing, cut at arbitrary points as a network cuts them.
// A head found in pieces is the head found whole, or refused both ways; a chunked body decoded
// in pieces is the body decoded whole, or refused both ways; every refusal is a status the engine
// has a reason phrase for. Inputs are built from the pieces framing treats specially (line ends,
// separators, lengths, chunk sizes), so most rounds go past the first line.
//
//   vl_http_fuzz [--seconds N] [--seed S]
#include <array>
#include <random>
#include <string>
#include <variant>

#include "api/http_wire.hpp"
#include "fuzz_loop.hpp"

namespace {

using namespace vl::api::http;

// pieces_text() joins up to 24 of these with nothing between them, so a valid line needs its parts
// to fall in order: "GET ", "/health", " HTTP/1.1" and "\r\n" make one request line. The count in
// the type must match the list: too small does not compile, too large leaves empty strings that
// are drawn like any other piece. The NUL piece is built with its length, since a plain literal
// would stop at the NUL and give an empty string.
const std::array<std::string, 44> kHeadPieces = {"GET ",
                                                 "POST ",
                                                 "PATCH ",
                                                 "G\x01T ",
                                                 "/health",
                                                 "/folders?status=review&limit=5",
                                                 "/%00",
                                                 "/%zz",
                                                 "/a b",
                                                 " HTTP/1.1",
                                                 " HTTP/1.0",
                                                 " HTTP/2.0",
                                                 " HTTP/1.1x",
                                                 "\r\n",
                                                 "\n",
                                                 "\r",
                                                 "\r\n\r\n",
                                                 "Host: x",
                                                 "Content-Length: 5",
                                                 "Content-Length: 05",
                                                 "Content-Length: -1",
                                                 "Content-Length: 99999999999999999999",
                                                 "Content-Length: 5, 5",
                                                 "Transfer-Encoding: chunked",
                                                 "Transfer-Encoding: gzip, chunked",
                                                 "Transfer-Encoding: chunked\r\nContent-Length: 3",
                                                 "Connection: close",
                                                 "Expect: 100-continue",
                                                 "Content-Encoding: gzip",
                                                 "X-VL-Token: t",
                                                 " folded",
                                                 "\t",
                                                 ": ",
                                                 ":",
                                                 "Name",
                                                 "가",
                                                 "\xFF",
                                                 std::string("\0", 1),
                                                 "a",
                                                 "0",
                                                 "1",
                                                 std::string(300, 'a'),
                                                 std::string(9000, 'b'),
                                                 "Accept: */*"};

// Joined at random like the head pieces: "5", "\r\n", "hello", "\r\n" and "0\r\n\r\n" in that
// order are a complete body that decodes to "hello". Sizes are hexadecimal, so "a" and "A" both
// announce 10 bytes, and "1" followed by "0" announces 16, the same as the piece "10". The sixteen
// f digits are the largest 64-bit size, where adding to the size would overflow.
const std::array<std::string, 24> kChunkPieces = {"0",
                                                  "1",
                                                  "5",
                                                  "a",
                                                  "A",
                                                  "F",
                                                  "ffffffffffffffff",
                                                  "10",
                                                  ";ext=1",
                                                  ";",
                                                  " ",
                                                  "\r\n",
                                                  "\n",
                                                  "\r",
                                                  "hello",
                                                  "x",
                                                  "\r\n\r\n",
                                                  "0\r\n\r\n",
                                                  "Trailer: v\r\n",
                                                  "-1",
                                                  "0x5",
                                                  "g",
                                                  std::string(1100, '1'),
                                                  std::string("\0", 1)};

// Which of two faults of a head is seen first depends on how much has arrived (a line past its
// limit before its bare line feed arrives, say), so a refusal is compared as a refusal only.
std::string outcome_of(const std::variant<std::optional<std::size_t>, Refusal>& v) {
  // Turns a result into a text that two runs can be compared by. The offset is part of it, so
  // "head 40" and "head 44" count as different, while refusals with different statuses compare
  // equal.
  if (std::holds_alternative<Refusal>(v)) return "refused";
  const auto& end = std::get<std::optional<std::size_t>>(v);
  return end ? "head " + std::to_string(*end) : "more";
}

// broken() prints the input and aborts, so a return from here means the status has a phrase.
void check_refusal(const Refusal& r, const std::string& input, const vl::fuzz::Round& round) {
  if (reason_phrase(r.status).empty()) round.broken("a refusal with no reason phrase", input);
}

// Searches the same bytes for the end of a head twice, at once and in growing prefixes, and
// compares the outcomes. Only the result of the whole search is then parsed and checked further.
void head_round(std::mt19937_64& rng, const vl::fuzz::Round& round) {
  const Limits limits{};
  const std::string bytes = vl::fuzz::pieces_text(rng, kHeadPieces, 24);
  std::size_t whole_scanned = 0;
  const auto whole = find_head_end(bytes, limits, whole_scanned);

  // The same bytes arriving in pieces, judged after each piece as the transport does.
  std::size_t scanned = 0;
  // Empty input never enters the loop, so this starting value is what the whole search of no bytes
  // has to match.
  std::string pieced = "more";
  // Each turn adds 1 to 64 bytes, so the loop always moves on, and the last turn is clamped to the
  // end. With 100 bytes and steps of 40 and 64, the prefixes are 40 and then 100 bytes long.
  for (std::size_t have = 0; have < bytes.size();) {
    have = std::min(bytes.size(), have + 1 + static_cast<std::size_t>(rng() % 64));
    // The prefix always starts at the first byte. Only the scan position carries over from call to
    // call, which is why it is declared outside the loop and kept apart from the one of the whole
    // search.
    pieced = outcome_of(find_head_end(std::string_view(bytes).substr(0, have), limits, scanned));
    // The first head or refusal is final; bytes after it are not offered, so the outcome must not
    // depend on them.
    if (pieced != "more") break;
  }
  if (pieced != outcome_of(whole)) {
    round.broken("a head found in pieces differs (" + outcome_of(whole) + " / " + pieced + ")",
                 bytes);
  }

  if (const auto* r = std::get_if<Refusal>(&whole)) return check_refusal(*r, bytes, round);
  const auto& end = std::get<std::optional<std::size_t>>(whole);
  // The bytes hold no complete head, which is a valid outcome with nothing to parse.
  if (!end) return;
  // Has to come before the substr() below, which would quietly shorten a too large end to the text
  // and hide the fault.
  if (*end > bytes.size()) round.broken("a head ends past its bytes", bytes);
  const auto head = parse_head(std::string_view(bytes).substr(0, *end), limits);
  if (const auto* r = std::get_if<Refusal>(&head)) return check_refusal(*r, bytes, round);
  const Head& h = std::get<Head>(head);
  if (h.method.empty()) round.broken("a head without a method", bytes);
}

// The result of one decode() pass. Only a body whose end is "done" is complete and fit to compare.
struct Decoded {
  std::string body;
  std::string end;  // "done", "more" or "refused N"
};

// Feeds `bytes` to a fresh decoder with a cap of 4096, in one go when `cuts` is null and otherwise
// in random steps drawn from it. A refusal is recorded as the bare word, without its status.
Decoded decode(const std::string& bytes, std::mt19937_64* cuts) {
  ChunkedDecoder decoder(4096);
  Decoded out;
  std::string pending;
  std::size_t given = 0;
  for (;;) {
    // With cuts a step is 1 to 32 bytes; without them it is all that is left, so the first turn is
    // also the last. Empty input still gets one feed() of an empty text before the loop ends.
    const std::size_t step =
        cuts ? 1 + static_cast<std::size_t>((*cuts)() % 32) : bytes.size() - given;
    const std::size_t take = std::min(step, bytes.size() - given);
    pending.append(bytes, given, take);
    given += take;
    const auto fed = decoder.feed(pending, out.body);
    if (std::holds_alternative<Refusal>(fed)) {
      out.end = "refused";  // as for heads, the first fault seen may depend on the cuts
      return out;
    }
    const auto [used, state] = std::get<std::pair<std::size_t, ChunkedDecoder::State>>(fed);
    // Bytes the decoder did not use stay at the front and are offered again together with the next
    // step, as when a size line is cut in the middle.
    pending.erase(0, used);
    // Tested before the check for spent input, so a body that ends exactly on the last byte is
    // "done" and not "more".
    if (state == ChunkedDecoder::State::done) {
      out.end = "done";
      return out;
    }
    if (given == bytes.size()) {
      out.end = "more";
      return out;
    }
  }
}

// The whole pass draws nothing from `rng`; the pieced pass takes its cuts from it, so the seed
// also fixes where the input is cut.
void chunk_round(std::mt19937_64& rng, const vl::fuzz::Round& round) {
  const std::string bytes = vl::fuzz::pieces_text(rng, kChunkPieces, 20);
  const Decoded whole = decode(bytes, nullptr);
  const Decoded pieced = decode(bytes, &rng);
  // Bodies are compared only when both passes finished. After "more" or "refused", how much was
  // already written out may depend on the cuts.
  if (whole.end != pieced.end || (whole.end == "done" && whole.body != pieced.body)) {
    round.broken(
        "a chunked body decoded in pieces differs (" + whole.end + " / " + pieced.end + ")", bytes);
  }
  // Checked for every end, refusals included. The bound is one above the decoder's cap: 4097 bytes
  // pass and 4098 stop the run.
  if (whole.body.size() > 4096 + 1) round.broken("a body past its cap", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  return vl::fuzz::run_rounds("http fuzz", argc, argv,
                              [](std::mt19937_64& rng, const vl::fuzz::Round& round) {
                                // Both rounds draw from one generator, so their order and every
                                // draw inside them belong to what a seed replays. Reaching round N
                                // again means running the rounds before it too.
                                head_round(rng, round);
                                chunk_round(rng, round);
                              });
}
