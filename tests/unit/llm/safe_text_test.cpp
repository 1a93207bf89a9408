#include <gtest/gtest.h>

#include "llm/safe_text.hpp"

namespace vl::llm {
namespace {

TEST(SafeReason, MasksKeysCollapsesAndCuts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Incorrect API key provided: sk-proj-abcDEF123456789.", "Incorrect API key provided: ***."},
      {"key=AIzaSyA1234567890abcdef bad", "key=*** bad"},
      {"anthropic sk-ant-api03-AbCdEfGh_ij-kl", "anthropic ***"},
      {"short sk-abc stays", "short sk-abc stays"},
      {"  many \n\t spaces  ", "many spaces"},
      {"xai-ABCDEFGH1 and gsk_12345678", "*** and ***"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_reason(c.in), c.out) << c.in;
  }
  EXPECT_EQ(safe_reason(std::string(300, 'x')).size(), 200u);
}

}  // namespace
}  // namespace vl::llm
