#pragma once
// Token counting with the cl100k_base byte-pair encoding. The rank table is data from the
// pinned tokenizer package (fetched by scripts/install-deps); the encoder is ours.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::llm {

class Tokenizer {
 public:
  // Reads a rank file in the package's JSON form (pat_str, bpe_ranks). Throws on any fault.
  static Tokenizer load(const std::filesystem::path& file);
  // The process-wide cl100k_base encoder, loaded on first use from `tokenizer_data_path()`.
  // Throws when the data file is missing or damaged.
  static const Tokenizer& cl100k();

  // Special-token texts are encoded as ordinary text.
  std::vector<std::uint32_t> encode(std::string_view text) const;
  std::size_t count(std::string_view text) const;
  std::string decode(const std::vector<std::uint32_t>& tokens) const;
  std::size_t vocabulary_size() const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  template <class Sink>
  void encode_into(std::string_view text, Sink&& sink) const;
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kTokenizerFile = "cl100k_base.json";

// Beside the executable when installed; in a development tree also where install-deps puts it.
std::filesystem::path tokenizer_data_path();

// The token count of `text`, or nothing when the counter cannot be used.
std::optional<std::size_t> count_tokens(std::string_view text);

}  // namespace vl::llm
