// Cost of reading request bodies, per kilobyte: a keys map of many members (the shape that once
// cost the square of its size) and ordinary bodies, each read by the contract layer and, as the
// baseline in the same run, by the JSON library's own reader.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "contracts/base.hpp"
#include "contracts/parse_json.hpp"
#include "contracts/settings.hpp"

namespace {

using vl::contract::Json;

std::string keys_body(std::int64_t count) {
  std::string body = R"({"keys":{)";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) body += ',';
    body += "\"provider-" + std::to_string(i) + "\":\"sk-live-0123456789abcdef\"";
  }
  return body + "}}";
}

// A page of list items as the shell sends and receives them: small objects, short texts.
std::string ordinary_document(int items) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < items; ++i) {
    if (i) body += ',';
    body +=
        R"({"postId":)" + std::to_string(i) +
        R"(,"keyword":"성수동 카페","status":"draft","photos":[{"path":"a.jpg","caption":null},)"
        R"({"path":"b.jpg","caption":"창가 자리"}],"score":0.75,"tags":["커피","디저트"]})";
  }
  return body + R"(],"total":)" + std::to_string(items) + "}";
}

const std::string kSmallKeys =
    R"({"keys":{"openai":"sk-live-openai-0001","anthropic":"sk-ant-live-0001",)"
    R"("gemini":"AIzaLiveGemini0002"}})";

// Time per kilobyte of body, next to the usual bytes per second.
void per_kilobyte(benchmark::State& state, const std::string& body) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["time/kB"] = benchmark::Counter(
      static_cast<double>(body.size()) / 1024.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KeysBody(benchmark::State& state) {
  const std::string body = keys_body(state.range(0));
  for (auto _ : state) {
    auto parsed = vl::contract::parse_body<vl::contract::SetProviderKeysRequest>(body);
    benchmark::DoNotOptimize(parsed);
  }
  per_kilobyte(state, body);
}
BENCHMARK(BM_KeysBody)->Arg(3)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMicrosecond);

// The baseline: the library's reader into the same ordered value, whose cost grows with the
// square of the members of one object.
void BM_KeysBodyLibraryReader(benchmark::State& state) {
  const std::string body = keys_body(state.range(0));
  for (auto _ : state) {
    Json parsed = Json::parse(body);
    benchmark::DoNotOptimize(parsed);
  }
  per_kilobyte(state, body);
}
BENCHMARK(BM_KeysBodyLibraryReader)->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SmallKeysBody(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = vl::contract::parse_body<vl::contract::SetProviderKeysRequest>(kSmallKeys);
    benchmark::DoNotOptimize(parsed);
  }
  per_kilobyte(state, kSmallKeys);
}
BENCHMARK(BM_SmallKeysBody);

void BM_OrdinaryDocument(benchmark::State& state) {
  const std::string body = ordinary_document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = vl::contract::parse_json(body);
    benchmark::DoNotOptimize(parsed);
  }
  per_kilobyte(state, body);
}
BENCHMARK(BM_OrdinaryDocument)->Arg(1)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_OrdinaryDocumentLibraryReader(benchmark::State& state) {
  const std::string body = ordinary_document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json parsed = Json::parse(body);
    benchmark::DoNotOptimize(parsed);
  }
  per_kilobyte(state, body);
}
BENCHMARK(BM_OrdinaryDocumentLibraryReader)
    ->Arg(1)
    ->Arg(100)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
