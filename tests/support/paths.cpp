/*
 * Hands the tests two locations fixed at build time by macros.
 */
#include "support/paths.hpp"

namespace vl::test {

std::filesystem::path engine_binary() {
  return VL_ENGINE_BINARY;
}

std::filesystem::path fixtures_dir() {
  return VL_TEST_FIXTURES;
}

}  // namespace vl::test
