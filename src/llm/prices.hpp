#pragma once
// List prices in US dollars per token, from the shipped price file. The figures are
// configuration: when a provider changes its list, the file changes, not the code.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vl::llm::prices {

inline constexpr const char* kPricesFile = "model_prices.json";

struct ModelPrice {
  double input_cost_per_token = 0.0;
  double output_cost_per_token = 0.0;
  std::optional<double> cached_input_cost_per_token;
};

using PriceTable = std::map<std::string, ModelPrice, std::less<>>;

// Reads a price file: an object of model id → entry. Throws on any fault.
PriceTable load(const std::filesystem::path& file);
// The shipped table, read once; a missing or damaged file leaves it empty (logged), so cost
// falls back to 0 with a warning rather than failing a paid call.
const PriceTable& table();

// By exact id, then without the "provider/" routing prefix ("gemini/gemini-3.5-flash").
std::optional<ModelPrice> find(std::string_view model);
// input × prompt tokens + output × completion tokens; nothing when the model has no price.
std::optional<double> cost(std::string_view model, std::int64_t prompt_tokens,
                           std::int64_t completion_tokens);

}  // namespace vl::llm::prices
