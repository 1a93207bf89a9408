#pragma once
// PCRE2 behind a small value type. Patterns are compiled once with UTF and UCP (so \w, \d, \s,
// \b and case folding follow Unicode: \w matches Hangul), JIT-compiled where the platform has it.
// A Regex is immutable after construction and may be used from many threads at once; copies share
// the compiled code.
//
// Subjects need not be valid UTF-8: bytes that do not form a well-formed sequence can never be
// matched by any pattern item, and matching goes on around them (nothing throws or crashes).
// Offsets are in bytes unless the name says "cp".
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vl::text {

struct RegexOptions {
  bool case_insensitive = false;
  bool multiline = false;  // ^ and $ at line ends
  bool dotall = false;     // . matches a line end
  bool anchored = false;   // matches only at the start offset
};

// A match could not be decided: the backtracking budget or the matcher's memory ran out
// (a pattern with nested repeats over a long subject). Never reported as "no match".
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

namespace detail {
struct RegexImpl;
}

// One match: group 0 and every capture group. It owns copies of its texts, so it outlives the
// subject; the code-point helpers need the same subject passed back.
class Match {
 public:
  // Groups including group 0.
  std::size_t size() const { return spans_.size(); }
  // Whole match.
  std::size_t start() const { return spans_[0]->start; }
  std::size_t end() const { return spans_[0]->end; }
  std::string_view text() const { return text(0); }
  // Absent when the group did not take part in the match; throws std::out_of_range past size().
  std::optional<ByteSpan> span(std::size_t group) const;
  // Empty when the group did not take part.
  std::string_view text(std::size_t group) const;
  // Text of a named group; nullopt when it did not take part. Throws std::out_of_range for a
  // name the pattern does not have.
  std::optional<std::string_view> named(std::string_view name) const;

  // Code-point offsets, counted from the start of `subject` on each call (O(offset)). For many
  // matches of one subject use CpOffsetCursor (text/utf8.hpp) in match order instead.
  std::size_t cp_start(std::string_view subject) const;
  std::size_t cp_end(std::string_view subject) const;
  std::optional<ByteSpan> cp_span(std::string_view subject, std::size_t group) const;

 private:
  friend struct detail::RegexImpl;
  Match() = default;
  std::vector<std::optional<ByteSpan>> spans_;
  std::string texts_;  // subject bytes [base_, base_ + texts_.size())
  std::size_t base_ = 0;
  std::shared_ptr<const detail::RegexImpl> re_;  // for group names
};

class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message and the pattern offset for a bad pattern.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  // Copies share the compiled code; declared so that a moved-from Regex stays usable.
  Regex(const Regex&) = default;
  Regex& operator=(const Regex&) = default;

  const std::string& pattern() const;
  // Capture groups, group 0 not counted.
  std::size_t group_count() const;
  bool jit_compiled() const;

  // A `start_byte` past the end of the subject throws std::out_of_range; one inside a sequence
  // moves on to the next whole code point. Lookbehinds may look before it; ^ still means the
  // start of the subject.
  bool search(std::string_view subject, std::size_t start_byte = 0) const;
  std::optional<Match> find(std::string_view subject, std::size_t start_byte = 0) const;
  // Non-overlapping, left to right. An empty match is followed by a search that refuses another
  // empty match at the same place, so iteration always moves on.
  std::vector<Match> find_all(std::string_view subject) const;
  // The same matches as byte spans of the whole match only: no copies, for hot loops.
  void for_each_span(std::string_view subject, const std::function<void(ByteSpan)>& on) const;
  // The whole subject must match.
  bool full_match(std::string_view subject) const;

  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& replacement) const;
  // `replacement` is literal text: "$1" and "\1" are not expanded.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  std::shared_ptr<const detail::RegexImpl> impl_;
};

// `literal` written so that a pattern matches exactly it.
std::string escape(std::string_view literal);

}  // namespace vl::text
