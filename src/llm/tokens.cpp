#include "llm/tokens.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "platform/system.hpp"
#include "text/regex.hpp"

namespace vl::llm {

namespace {

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

}  // namespace

struct Tokenizer::Impl {
  struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      // FNV-1a: pieces are short and lookups dominate encoding time.
      std::uint64_t h = 1469598103934665603ull;
      for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
      }
      return static_cast<std::size_t>(h);
    }
  };

  std::unordered_map<std::string, std::uint32_t, BytesHash, std::equal_to<>> ranks;
  std::vector<std::string> by_rank;
  text::Regex pattern;

  explicit Impl(const std::string& pat) : pattern(pat) {}

  std::uint32_t rank_of(std::string_view bytes) const {
    auto it = ranks.find(bytes);
    return it == ranks.end() ? kNoRank : it->second;
  }

  // Byte-pair merging of one pre-token: repeatedly join the adjacent pair whose joined bytes
  // have the lowest rank, until no joined pair is in the table.
  template <class Sink>
  void merge(std::string_view piece, Sink& sink) const {
    struct Part {
      std::size_t start;
      std::uint32_t rank;  // rank of this part joined with the next one
    };
    thread_local std::vector<Part> parts;
    parts.clear();
    for (std::size_t i = 0; i + 1 < piece.size(); ++i)
      parts.push_back({i, rank_of(piece.substr(i, 2))});
    parts.push_back({piece.size() - 1, kNoRank});
    parts.push_back({piece.size(), kNoRank});
    auto joined_rank = [&](std::size_t i) {
      // Part i joined with part i+1 spans up to the start of part i+2 (the last is a sentinel).
      if (i + 2 >= parts.size()) return kNoRank;
      return rank_of(piece.substr(parts[i].start, parts[i + 2].start - parts[i].start));
    };
    for (;;) {
      std::uint32_t best = kNoRank;
      std::size_t at = 0;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].rank < best) {
          best = parts[i].rank;
          at = i;
        }
      }
      if (best == kNoRank) break;
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      parts[at].rank = joined_rank(at);
      if (at > 0) parts[at - 1].rank = joined_rank(at - 1);
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::uint32_t r =
          rank_of(piece.substr(parts[i].start, parts[i + 1].start - parts[i].start));
      if (r == kNoRank) throw std::logic_error("byte without a rank");
      sink(r);
    }
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Tokenizer Tokenizer::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("token rank file not found: " + platform::path_to_utf8(file));
  std::stringstream ss;
  ss << in.rdbuf();
  const auto doc = nlohmann::json::parse(ss.str());
  auto impl = std::make_unique<Impl>(doc.at("pat_str").get<std::string>());
  const std::string& table = doc.at("bpe_ranks").get_ref<const std::string&>();
  // "! <first rank> <base64 token> <base64 token> …", ranks counting up from the first.
  std::uint32_t next = 0;
  bool expect_offset = false;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find_first_of(" \n", pos);
    if (end == std::string::npos) end = table.size();
    const std::string_view word(table.data() + pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    if (word == "!") {
      expect_offset = true;
    } else if (expect_offset) {
      next = static_cast<std::uint32_t>(std::stoul(std::string(word)));
      expect_offset = false;
    } else {
      std::string bytes = base64_decode(word);
      if (impl->by_rank.size() <= next) impl->by_rank.resize(next + 1);
      impl->by_rank[next] = bytes;
      impl->ranks.emplace(std::move(bytes), next);
      ++next;
    }
  }
  if (impl->ranks.size() < 256) throw std::runtime_error("token rank table is incomplete");
  return Tokenizer(std::move(impl));
}

template <class Sink>
void Tokenizer::encode_into(std::string_view text, Sink&& sink) const {
  impl_->pattern.for_each_span(text, [&](text::ByteSpan span) {
    if (span.end <= span.start) return;
    const std::string_view piece = text.substr(span.start, span.end - span.start);
    const std::uint32_t whole = impl_->rank_of(piece);
    if (whole != kNoRank) {
      sink(whole);
    } else {
      impl_->merge(piece, sink);
    }
  });
}

std::vector<std::uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<std::uint32_t> out;
  out.reserve(text.size() / 3 + 1);
  encode_into(text, [&](std::uint32_t r) { out.push_back(r); });
  return out;
}

std::size_t Tokenizer::count(std::string_view text) const {
  std::size_t n = 0;
  encode_into(text, [&](std::uint32_t) { ++n; });
  return n;
}

std::string Tokenizer::decode(const std::vector<std::uint32_t>& tokens) const {
  std::string out;
  for (auto t : tokens) {
    if (t >= impl_->by_rank.size()) throw std::out_of_range("unknown token " + std::to_string(t));
    out += impl_->by_rank[t];
  }
  return out;
}

std::size_t Tokenizer::vocabulary_size() const {
  return impl_->ranks.size();
}

std::filesystem::path tokenizer_data_path() {
  const auto beside = platform::executable_dir() / kTokenizerFile;
  if (kPackagedBuild || std::filesystem::exists(beside)) return beside;
  return source_dir() / ".deps" / "tiktoken" / kTokenizerFile;
}

const Tokenizer& Tokenizer::cl100k() {
  // A failed load is retried on the next call rather than remembered.
  static std::mutex mutex;
  static std::unique_ptr<Tokenizer> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) loaded = std::make_unique<Tokenizer>(load(tokenizer_data_path()));
  return *loaded;
}

std::optional<std::size_t> count_tokens(std::string_view text) {
  try {
    return Tokenizer::cl100k().count(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vl::llm
