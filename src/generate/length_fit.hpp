#pragma once
// Asking the writing model to rewrite the answer's pieces towards the target length. Only the
// pieces change; the post is rebuilt from them by code, and the writer keeps the rebuilt post
// only when it came closer to the target.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/length.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::generate::fit {

struct FitTools {
  llm::Gateway& gateway;
  prompts::Library& prompts;
};

struct Refit {
  int changed = 0;  // pieces replaced
  // Of the model call; empty and zero when none was made.
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
};

// `refitted` receives a copy of `payload` with the rewritten pieces; `payload` is never changed.
// Without slots no call is made. `chain`: the writing model first, then its fallbacks. Gateway
// failures propagate.
Refit refit(FitTools tools, const nlohmann::json& payload, nlohmann::json& refitted,
            const std::vector<form::PostPhoto>& photos, std::size_t current, int target,
            std::string_view facts_memo, std::string_view reference_notes,
            const std::vector<std::string>& chain, const std::vector<std::string>& banned_terms);

}  // namespace vl::generate::fit
