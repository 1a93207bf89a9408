#include "llm/prices.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"

namespace vl::llm::prices {

namespace {

constexpr log::Logger prices_log("vellora.llm");

double price_field(const nlohmann::json& entry, const char* name, const std::string& model) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_number() || it->get<double>() < 0) {
    throw std::runtime_error("price entry " + model + ": " + name + " missing or negative");
  }
  return it->get<double>();
}

}  // namespace

PriceTable load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + platform::path_to_utf8(file));
  const nlohmann::json doc = nlohmann::json::parse(in);
  if (!doc.is_object()) throw std::runtime_error("price file is not a JSON object");
  PriceTable out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& entry = it.value();
    if (!entry.is_object()) throw std::runtime_error("price entry " + it.key() + " is no object");
    ModelPrice p;
    p.input_cost_per_token = price_field(entry, "input_cost_per_token", it.key());
    p.output_cost_per_token = price_field(entry, "output_cost_per_token", it.key());
    if (entry.contains("cached_input_cost_per_token")) {
      p.cached_input_cost_per_token = price_field(entry, "cached_input_cost_per_token", it.key());
    }
    out.emplace(text::to_lower(it.key()), p);
  }
  return out;
}

const PriceTable& table() {
  static const PriceTable loaded = [] {
    const auto file = shipped_data_dir() / kPricesFile;
    try {
      return load(file);
    } catch (const std::exception& e) {
      prices_log.warning("가격표를 읽지 못했다", {{"file", platform::path_to_utf8(file)},
                                                  {"error", describe_exception(e)}});
      return PriceTable{};
    }
  }();
  return loaded;
}

std::optional<ModelPrice> find(std::string_view model) {
  const PriceTable& t = table();
  const std::string id = text::to_lower(model);
  if (auto it = t.find(id); it != t.end()) return it->second;
  if (const auto slash = id.find('/'); slash != std::string::npos) {
    if (auto it = t.find(std::string_view(id).substr(slash + 1)); it != t.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

std::optional<double> cost(std::string_view model, std::int64_t prompt_tokens,
                           std::int64_t completion_tokens) {
  const auto p = find(model);
  if (!p) return std::nullopt;
  return p->input_cost_per_token * static_cast<double>(prompt_tokens) +
         p->output_cost_per_token * static_cast<double>(completion_tokens);
}

}  // namespace vl::llm::prices
