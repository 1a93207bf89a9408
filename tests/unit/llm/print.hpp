#pragma once
// Failure kinds by name in test output.
#include <ostream>

#include "core/enum_text.hpp"
#include "llm/client.hpp"

namespace vl::llm {

inline void PrintTo(ProviderFailure kind, std::ostream* out) {
  *out << to_text(kind);
}

inline void PrintTo(Quota quota, std::ostream* out) {
  *out << to_text(quota);
}

}  // namespace vl::llm
