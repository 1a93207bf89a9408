#pragma once
// The frame every random driver shares: `--seconds N` and `--seed S` from the command line,
// rounds until the time is up, and a stop with the seed and the input at the first fault, so a
// failing round can be replayed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace vl::fuzz {

struct Round {
  std::uint64_t seed = 0;
  long number = 0;

  [[noreturn]] void broken(std::string_view what, std::string_view input) const {
    std::fprintf(stderr, "%.*s (seed %llu, round %ld)\ninput (%zu bytes): %.*s\n",
                 static_cast<int>(what.size()), what.data(), static_cast<unsigned long long>(seed),
                 number, input.size(), static_cast<int>(input.size()), input.data());
    std::abort();
  }
};

// Runs `one_round(rng, round)` until the time given on the command line (default 2 s) is up.
template <class OneRound>
int run_rounds(const char* name, int argc, char** argv, OneRound one_round) {
  double seconds = 2.0;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
    if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  // Refusals are logged; a million such lines would hide the verdict.
  log::set_level(log::Level::critical);
  std::mt19937_64 rng(seed);
  Round round{seed, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    one_round(rng, round);
    ++round.number;
  }
  std::printf("%s: %ld rounds in %.1f s, seed %llu, no fault\n", name, round.number, seconds,
              static_cast<unsigned long long>(seed));
  return 0;
}

// A text of up to `max_pieces` pieces drawn from `pieces`.
template <class Pieces>
std::string pieces_text(std::mt19937_64& rng, const Pieces& pieces, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::string out;
  for (auto n = count(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

}  // namespace vl::fuzz
