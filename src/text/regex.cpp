#include "text/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "text/utf8.hpp"

namespace vl::text {

namespace {

// Backtracking budget per match call (PCRE2's own default, made explicit): enough for ordinary
// patterns over megabytes, small enough that nested repeats fail in well under a second.
constexpr uint32_t kMatchLimit = 10'000'000;
// The interpreter's backtracking memory, in KiB (PCRE2's default is 20 GB).
constexpr uint32_t kHeapLimitKib = 256 * 1024;
// The JIT keeps its backtracking frames on its own stack (PCRE2's default, 32 KiB on the machine
// stack, is too small). Each thread keeps a small one; a match that outgrows it is run once more
// on a large stack made for that call, since a group repeated over a megabyte of text needs tens
// of megabytes. Address space is reserved up front, memory is taken only as the stack grows.
constexpr std::size_t kJitStackMin = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;
constexpr std::size_t kJitLargeStackMax = 256 * 1024 * 1024;

std::string error_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Match data, limits and JIT stack of the calling thread, so that one Regex serves many threads
// without locks. Nothing here is held across user callbacks: each call fetches it anew.
class ThreadMatcher {
 public:
  ThreadMatcher() {
    context_ = pcre2_match_context_create(nullptr);
    if (context_ == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKib);
    // Null where the platform has no JIT; the interpreter needs no stack of its own.
    stack_ = pcre2_jit_stack_create(kJitStackMin, kJitStackMax, nullptr);
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatcher() {
    pcre2_match_data_free(data_);
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatcher(const ThreadMatcher&) = delete;
  ThreadMatcher& operator=(const ThreadMatcher&) = delete;

  pcre2_match_context* context() const { return context_; }
  pcre2_match_data* data(uint32_t pairs) {
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      pairs_ = data_ != nullptr ? pairs : 0;
      if (data_ == nullptr) throw std::bad_alloc();
    }
    return data_;
  }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
};

int match_on_large_stack(const pcre2_code* code, PCRE2_SPTR subject, std::size_t length,
                         std::size_t start, uint32_t options, pcre2_match_data* data,
                         pcre2_match_context* base) {
  using Context = std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)>;
  using Stack = std::unique_ptr<pcre2_jit_stack, decltype(&pcre2_jit_stack_free)>;
  Context context(pcre2_match_context_copy(base), &pcre2_match_context_free);
  Stack stack(pcre2_jit_stack_create(kJitStackMin, kJitLargeStackMax, nullptr),
              &pcre2_jit_stack_free);
  if (!context || !stack) return PCRE2_ERROR_JIT_STACKLIMIT;
  pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  return pcre2_match(code, subject, length, start, options, data, context.get());
}

ThreadMatcher& thread_matcher() {
  thread_local ThreadMatcher matcher;
  return matcher;
}

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;

Code compile(const std::string& pattern, uint32_t options) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 options, &code, &offset, nullptr);
  if (re == nullptr) {
    throw std::invalid_argument(
        fmt::format("invalid regex at offset {}: {}", offset, error_message(code)));
  }
  return Code(re, &pcre2_code_free);
}

}  // namespace

namespace detail {

struct RegexImpl {
  std::string pattern;
  uint32_t options = 0;
  Code code;
  bool jit = false;
  std::size_t groups = 0;
  std::vector<std::pair<std::string, std::size_t>> names;
  // The whole-subject form is compiled on first use: most patterns never need it.
  mutable std::once_flag full_once;
  mutable Code full_code{nullptr, &pcre2_code_free};

  RegexImpl(std::string_view pattern_, uint32_t options_)
      : pattern(pattern_), options(options_), code(compile(pattern, options)) {
    jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    uint32_t count = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    groups = count;
    uint32_t name_count = 0;
    uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code.get(), PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code.get(), PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < name_count; ++i) {
      // Each entry: the group number in two big-endian bytes, then the NUL-terminated name.
      const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
      const std::size_t group = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
      names.emplace_back(reinterpret_cast<const char*>(entry + 2), group);
    }
  }
  RegexImpl(const RegexImpl&) = delete;
  RegexImpl& operator=(const RegexImpl&) = delete;

  const pcre2_code* whole_subject_code() const {
    std::call_once(full_once, [this] {
      full_code = compile(pattern, options | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
      pcre2_jit_compile(full_code.get(), PCRE2_JIT_COMPLETE);
    });
    return full_code.get();
  }

  std::optional<std::size_t> group_of(std::string_view name) const {
    for (const auto& [n, g] : names) {
      if (n == name) return g;
    }
    return std::nullopt;
  }

  // One match attempt from `start`; fills `out` (or just `span`) when given. Limits and
  // failures throw.
  static bool exec(const std::shared_ptr<const RegexImpl>& re, const pcre2_code* code,
                   std::string_view subject, std::size_t start, uint32_t options, Match* out,
                   ByteSpan* span = nullptr) {
    ThreadMatcher& tm = thread_matcher();
    pcre2_match_data* data = tm.data(static_cast<uint32_t>(re->groups + 1));
    // PCRE2 10.42 refuses a null subject even when it is empty, as a default string_view is.
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    int rc = pcre2_match(code, bytes, subject.size(), start, options, data, tm.context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = match_on_large_stack(code, bytes, subject.size(), start, options, data, tm.context());
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
      throw RegexError(fmt::format("regex /{}/ could not finish matching: {}",
                                   cp_cut(re->pattern, 80), error_message(rc)));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    if (span != nullptr) *span = ByteSpan{ov[0], std::max(ov[0], ov[1])};
    if (out == nullptr) return true;

    // rc counts the pairs up to the highest group set; 0 would mean too few pairs, which
    // data() rules out.
    const std::size_t set = rc == 0 ? re->groups + 1 : static_cast<std::size_t>(rc);
    out->spans_.assign(re->groups + 1, std::nullopt);
    std::size_t lo = subject.size();
    std::size_t hi = 0;
    for (std::size_t g = 0; g < set && g <= re->groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      const ByteSpan span{ov[2 * g], ov[2 * g + 1]};
      out->spans_[g] = span;
      lo = std::min({lo, span.start, span.end});
      hi = std::max({hi, span.start, span.end});
    }
    lo = std::min(lo, hi);
    out->base_ = lo;
    out->texts_.assign(subject.substr(lo, hi - lo));
    out->re_ = re;
    return true;
  }

  static std::optional<Match> first(const std::shared_ptr<const RegexImpl>& re,
                                    std::string_view subject, std::size_t start, uint32_t options) {
    Match m;
    if (!exec(re, re->code.get(), subject, start, options, &m)) return std::nullopt;
    return m;
  }

  // Walks non-overlapping matches left to right. `attempt(pos, options, span)` tries one match
  // and reports its span; an empty match forbids another empty one at the same place, so the
  // walk always moves on.
  template <class Attempt>
  static void walk(std::string_view subject, Attempt&& attempt) {
    std::size_t pos = 0;
    uint32_t options = 0;
    while (pos <= subject.size()) {
      ByteSpan span;
      if (!attempt(pos, options, span)) return;
      const std::size_t end = std::max(span.end, pos);
      const uint32_t next_options = end == span.start ? PCRE2_NOTEMPTY_ATSTART : 0;
      if (end == pos && next_options == options) {
        // No progress would be made; PCRE2 should never get here, but iteration must end.
        pos += std::max<std::size_t>(1, decode(subject, pos).len);
        options = 0;
        continue;
      }
      pos = end;
      options = next_options;
    }
  }

  // Every non-overlapping match, left to right.
  template <class OnMatch>
  static void scan(const std::shared_ptr<const RegexImpl>& re, std::string_view subject,
                   OnMatch&& on_match) {
    walk(subject, [&](std::size_t pos, uint32_t options, ByteSpan& span) {
      std::optional<Match> m = first(re, subject, pos, options);
      if (!m) return false;
      span = ByteSpan{m->start(), m->end()};
      on_match(std::move(*m));
      return true;
    });
  }

  template <class Replacement>
  static std::string replace(const std::shared_ptr<const RegexImpl>& re, std::string_view subject,
                             Replacement&& replacement) {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    scan(re, subject, [&](Match&& m) {
      const std::size_t start = std::max(m.start(), copied);
      out.append(subject.substr(copied, start - copied));
      out += replacement(m);
      copied = std::max(m.end(), start);
    });
    out.append(subject.substr(copied));
    return out;
  }
};

}  // namespace detail

using detail::RegexImpl;

std::optional<ByteSpan> Match::span(std::size_t group) const {
  if (group >= spans_.size()) throw std::out_of_range(fmt::format("regex has no group {}", group));
  return spans_[group];
}

std::string_view Match::text(std::size_t group) const {
  const auto s = span(group);
  if (!s || s->end < s->start) return {};
  return std::string_view(texts_).substr(s->start - base_, s->end - s->start);
}

std::optional<std::string_view> Match::named(std::string_view name) const {
  const auto group = re_->group_of(name);
  if (!group) throw std::out_of_range(fmt::format("regex has no group named \"{}\"", name));
  if (!spans_[*group]) return std::nullopt;
  return text(*group);
}

std::size_t Match::cp_start(std::string_view subject) const {
  return cp_offset_of_byte(subject, start());
}

std::size_t Match::cp_end(std::string_view subject) const {
  return cp_offset_of_byte(subject, end());
}

std::optional<ByteSpan> Match::cp_span(std::string_view subject, std::size_t group) const {
  const auto s = span(group);
  if (!s) return std::nullopt;
  CpOffsetCursor cursor(subject);
  const std::size_t start = cursor.cp_offset_of_byte(s->start);
  return ByteSpan{start, cursor.cp_offset_of_byte(s->end)};
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
  // MATCH_INVALID_UTF: invalid bytes in a subject are barriers, not errors, and no per-call scan
  // of the whole subject is needed. \C is refused as it could split a code point.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.anchored) flags |= PCRE2_ANCHORED;
  impl_ = std::make_shared<RegexImpl>(pattern, flags);
}

const std::string& Regex::pattern() const {
  return impl_->pattern;
}
std::size_t Regex::group_count() const {
  return impl_->groups;
}
bool Regex::jit_compiled() const {
  return impl_->jit;
}

namespace {
void check_start(std::string_view subject, std::size_t start_byte) {
  if (start_byte > subject.size()) {
    throw std::out_of_range(fmt::format("regex start offset {} is past the subject's {} bytes",
                                        start_byte, subject.size()));
  }
}
}  // namespace

bool Regex::search(std::string_view subject, std::size_t start_byte) const {
  check_start(subject, start_byte);
  return RegexImpl::exec(impl_, impl_->code.get(), subject, start_byte, 0, nullptr);
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start_byte) const {
  check_start(subject, start_byte);
  return RegexImpl::first(impl_, subject, start_byte, 0);
}

void Regex::for_each_span(std::string_view subject, const std::function<void(ByteSpan)>& on) const {
  RegexImpl::walk(subject, [&](std::size_t pos, uint32_t options, ByteSpan& span) {
    if (!RegexImpl::exec(impl_, impl_->code.get(), subject, pos, options, nullptr, &span)) {
      return false;
    }
    on(span);
    return true;
  });
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  RegexImpl::scan(impl_, subject, [&](Match&& m) { out.push_back(std::move(m)); });
  return out;
}

bool Regex::full_match(std::string_view subject) const {
  return RegexImpl::exec(impl_, impl_->whole_subject_code(), subject, 0, 0, nullptr);
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacement) const {
  return RegexImpl::replace(impl_, subject, [&](const Match& m) { return replacement(m); });
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return RegexImpl::replace(impl_, subject, [&](const Match&) { return replacement; });
}

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    const auto b = static_cast<unsigned char>(c);
    const bool word = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                      b == '_' || b >= 0x80;
    if (b == 0) {
      out += "\\x{0}";
    } else {
      if (!word) out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace vl::text
