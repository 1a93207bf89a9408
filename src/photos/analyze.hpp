#pragma once
// Asking the vision model about a folder's photos: batches of four labelled photos, a few calls at
// a time, single-photo questions for what a batch left unanswered, and a ledger row per model
// that answered.
// Worker threads only call the gateway and parse; the caller's thread reports progress and does
// every database write, so no connection crosses threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "photos/vision.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::photos {

// What the calls one model answered cost, at that model's list price.
struct ModelSpend {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
};

struct VisionResult {
  std::vector<Classification> items;  // in the order of the photos asked
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  // The model that answered the last batch, in batch order; the requested one when none did.
  std::string model;
  std::vector<ModelSpend> spent;  // per model that answered, in batch order of first answer
};

// done, total: called on the caller's thread.
using Progress = std::function<void(int done, int total)>;

// What the vision calls need, made at start and handed down.
struct VisionTools {
  llm::Gateway& gateway;
  generate::prompts::Library& prompts;
};

// An EngineError from the gateway fails the whole classification.
VisionResult classify(VisionTools tools, const std::filesystem::path& folder,
                      const std::vector<std::string>& file_names, const std::string& place_name,
                      const std::string& category, const std::vector<std::string>& subject_names,
                      const std::string& model, const std::vector<std::string>& fallbacks,
                      const Progress& on_progress, int parallel);

// Analyses the files that still lack an analysis, stores the results and the cost, and re-orders
// the whole folder; returns how many files were analysed. Videos are passed over unanalysed for
// now. Fails with photos.empty (400) when the folder has no files. A failed classification stores
// no analysis but still writes what its answered calls cost.
int analyze_folder(VisionTools tools, db::Db& conn, const std::string& folder_id,
                   const std::filesystem::path& folder_path, const std::string& place_name,
                   const std::string& category, const std::vector<std::string>& subject_names,
                   const std::string& model, const std::vector<std::string>& fallbacks,
                   const std::optional<std::string>& post_id, const Progress& on_progress,
                   const std::string& topic = {});

}  // namespace vl::photos
