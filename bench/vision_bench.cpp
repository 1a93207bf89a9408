// Vision over a 40-photo folder against a provider that answers every call after a fixed delay D.
// The batches overlap, so the wall time should stay near ceil(batches ÷ parallel) × D plus the
// photo preparation measured in the same run; the ratio of the two is what is reported.
#include <vips/vips8>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generate/prompts.hpp"
#include "llm/client.hpp"
#include "llm/gateway.hpp"
#include "llm/images.hpp"
#include "llm/keys.hpp"
#include "photos/analyze.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using namespace vl;

// Answers every photo of a request, after the delay.
class DelayedClient final : public llm::ProviderClient {
 public:
  // The delay is fixed for the whole run, so each call costs the same and the ideal time can be
  // worked out from it.
  explicit DelayedClient(std::chrono::milliseconds delay) : delay_(delay) {}
  // Counts the image blocks over all messages, then writes one verdict per image, indexed from 0.
  // The reply therefore fits a short last batch as well as a full one.
  llm::ChatResponse chat(const llm::ChatRequest& request, const std::string&) override {
    std::size_t images = 0;
    for (const auto& m : request.messages) {
      for (const auto& b : m.blocks) images += b.kind == llm::ContentBlock::Kind::image_url;
    }
    std::string photos;
    for (std::size_t i = 0; i < images; ++i) {
      if (i > 0) photos += ',';
      photos += R"({"index":)" + std::to_string(i) +
                R"(,"category":"subject","confidence":0.9,"caption":"x","group":"","best":true,)"
                R"("hasPerson":false,"unusable":false})";
    }
    // Blocks the calling thread for the whole delay, so calls overlap only when the caller issues
    // them from different threads.
    std::this_thread::sleep_for(delay_);
    return {R"({"photos":[)" + photos + "]}", "stop", llm::Usage{1000, 100}};
  }
  void stream(const llm::ChatRequest&, const std::string&,
              const std::function<void(const llm::StreamChunk&)>&) override {}
  llm::EmbeddingResponse embed(const llm::EmbeddingRequest&, const std::string&) override {
    return {};
  }

 private:
  std::chrono::milliseconds delay_;
};

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // libvips has to be initialised before the first image operation; a nonzero result means it
  // could not start.
  if (VIPS_INIT(argv[0])) return 1;
  const int count = 40;
  const std::chrono::milliseconds delay(argc > 1 ? std::stoi(argv[1]) : 400);
  const auto dir = std::filesystem::temp_directory_path() / "vl-vision-bench";
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(std::to_string(i) + ".jpg");
    // A phone-sized photo, so that preparation costs what it costs in use.
    (vips::VImage::gaussnoise(3000, 2000) + i)
        .cast(VIPS_FORMAT_UCHAR)
        .jpegsave((dir / names.back()).c_str());
  }

  // Each photo is prepared once, one after another, and the result is dropped; only the time is
  // kept, to be added to the ideal below.
  auto start = Steady::now();
  for (const auto& n : names) llm::images::for_ai(dir / n);
  const double preparation = seconds_since(start);

  const auto client = std::make_shared<DelayedClient>(delay);
  llm::GatewayOptions options;
  options.client = client;
  options.env_fallback = false;
  llm::Gateway gateway(std::move(options));
  gateway.keys().set_keys({{"openai", "sk-bench-0001"}, {"gemini", "AIzaBench0002"}});
  generate::prompts::Library prompts;
  const photos::VisionTools tools{gateway, prompts};

  std::printf("%-26s %9s %9s %9s %7s\n", "model", "wall s", "ideal s", "prep s", "ratio");
  // The same model string picks the parallel limit and goes to classify, so each row's ideal
  // belongs to the limit it ran with.
  for (const auto& [model, parallel] : std::vector<std::pair<std::string, int>>{
           {"gemini/gemini-3.5-flash", photos::parallel_for("gemini/gemini-3.5-flash", "free")},
           {"gpt-4.1-mini", photos::parallel_for("gpt-4.1-mini", "free")}}) {
    // Restarted for each model, so a row's wall time holds neither the preparation pass above nor
    // the previous model.
    start = Steady::now();
    const auto result =
        photos::classify(tools, dir, names, "벤치 카페", "카페", {}, model, {}, nullptr, parallel);
    const double wall = seconds_since(start);
    // The cast keeps the division from truncating before ceil. With batches of 8 and 2 in
    // parallel, 40 photos make 5 batches and 3 rounds, so at 400 ms the ideal is 1.2 s plus
    // preparation.
    const double batches = std::ceil(count / static_cast<double>(photos::kBatchSize));
    const double rounds = std::ceil(batches / parallel);
    const double ideal = rounds * std::chrono::duration<double>(delay).count() + preparation;
    // With fewer or more items than photos the timing would describe different work, so no row is
    // printed for it.
    if (result.items.size() != names.size()) return 1;
    std::printf("%-26s %9.3f %9.3f %9.3f %7.3f\n", model.c_str(), wall, ideal, preparation,
                wall / ideal);
  }
  // Removed only after the loop, because both models read the same photos.
  std::filesystem::remove_all(dir);
  return 0;
}
