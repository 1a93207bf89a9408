#pragma once
// Where the build put the engine and where the test fixtures live. Only paths.cpp knows them,
// so the test units compile the same in every checkout.
#include <filesystem>

namespace vl::test {

std::filesystem::path engine_binary();
std::filesystem::path fixtures_dir();

}  // namespace vl::test
