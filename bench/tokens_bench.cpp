// Token counting throughput on a mixed Korean/English text, in MB/s; the same text and the same
// measure as bench/node/tokens.js, which runs the reference package's own encoder.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "llm/tokens.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vl_tokens_bench TEXT_FILE [ROUNDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto& tok = vl::llm::Tokenizer::cl100k();
  std::size_t tokens = tok.count(text);  // warm-up
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) tokens = tok.encode(text).size();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f MB/s (%zu tokens per round)\n", text.size() * rounds / secs / 1e6, tokens);
  return 0;
}
