/*
 * Has a vision model classify a folder's photos in batches, then stores the answers and puts the
 * folder in order. classify only returns the answers, while analyze_folder picks the photos
 * without an analysis from the database, saves the results and rearranges the whole folder. Both
 * go through classify_into, which cuts the names into batches for run_pool, whose threads share
 * one Asker. The cost of each answered call travels with its batch's outcome, apart from the
 * answers, so it can be counted even when a batch fails. The code here uses the database
 * connection on the calling thread only.
 */
#include "photos/analyze.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/ai_usage.hpp"
#include "db/repo/folder_photos.hpp"
#include "db/repo/settings.hpp"
#include "db/transaction.hpp"
#include "folders/intake.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "platform/system.hpp"
#include "text/number.hpp"

namespace vl::photos {
namespace {

constexpr log::Logger analyze_log("vellora.photos.vision");

// One answered call: what it cost, at the list price of the model that answered it.
struct Paid {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
};

// After a failed run `items` may be empty or only partly asked again, while `calls` still holds
// each answered call. That is why classify_into adds up the calls but drops the items on failure.
struct BatchOutcome {
  std::vector<Classification> items;
  std::vector<Paid> calls;  // in the order answered
};

// One batch's questions; shared read-only by the workers.
class Asker {
 public:
  // Copies its arguments except the gateway, which must outlive the Asker. An empty category is
  // sent as kUnknownCategory.
  Asker(llm::Gateway& gateway, generate::prompts::Prompt prompt,
        const std::filesystem::path& folder, const std::string& place_name,
        const std::string& category, const std::vector<std::string>& subject_names,
        const std::string& model, const std::vector<std::string>& fallbacks)
      : gateway_(gateway),
        prompt_(std::move(prompt)),
        folder_(folder),
        place_name_(place_name),
        category_(category.empty() ? std::string(kUnknownCategory) : category),
        subjects_(subject_names_text(subject_names)),
        model_(model) {
    options_.fallbacks = fallbacks;
    options_.temperature = 0.2;
    options_.json_mode = true;
    options_.patience = llm::kPatience;
  }

  // Fills `out` as the calls are answered, so that a failing call leaves what the earlier ones
  // cost. Batch `batch`'s calls are numbered from batch × (kBatchSize + 1).
  void run(const std::vector<std::string>& files, std::size_t batch, BatchOutcome& out) const {
    // A batch needs at most one joint question and one question per photo, so the numbers of two
    // batches never meet. If kBatchSize were 4, batch 2 would start at 10, ask its second photo
    // alone as 12 and end at 14 at the latest; batch 3 would start at 15.
    const int first_call = static_cast<int>(batch * (kBatchSize + 1));
    std::vector<bool> left_out;
    out.items = ask(files, first_call, out, left_out);
    // A one-photo question has nothing to be confused with.
    if (files.size() > 1) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        // Each missing photo is asked about once more, and that second result stands even if it is
        // unanswered again.
        if (out.items[i].answered || left_out[i]) continue;
        analyze_log.warning("사진 분류 답이 빠져 한 장만 다시 묻는다", {{"file", files[i]}});
        std::vector<bool> ignored;
        out.items[i] = ask({files[i]}, first_call + 1 + static_cast<int>(i), out, ignored).front();
      }
    }
  }

 private:
  // `left_out` marks photos that could not be prepared: they were never shown, so asking again
  // would not help.
  std::vector<Classification> ask(const std::vector<std::string>& files, int call,
                                  BatchOutcome& sum, std::vector<bool>& left_out) const {
    std::vector<std::filesystem::path> paths;
    // The names are UTF-8, which a plain path conversion would not assume on Windows.
    for (const auto& f : files) paths.push_back(folder_ / platform::path_from_utf8(f));
    const auto rendered = prompt_.render({{"place_name", place_name_},
                                          {"category", category_},
                                          {"subject_names", subjects_},
                                          {"count", std::to_string(files.size())}});
    std::vector<llm::Message> messages;
    std::string user_text;
    for (const auto& m : rendered) {
      // The user text is held back to travel in the same message as the photos; the other messages
      // go before it in their order. Should a prompt hold several user messages, the last one's
      // text is used.
      if (m.role == "user") {
        user_text = m.text();
      } else {
        messages.push_back(m);
      }
    }
    auto image = llm::image_message(user_text, paths, "user", labels_for(files.size()));
    // Turns the list of left-out paths into flags by position, because the answers are matched to
    // the files by position too.
    left_out.assign(files.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      left_out[i] =
          std::find(image.left_out.begin(), image.left_out.end(), paths[i]) != image.left_out.end();
    }
    // With no photo to show, no call is made and nothing is charged. The flags are all set by now,
    // so run does not ask again.
    if (image.left_out.size() == files.size()) {
      std::vector<Classification> none;
      for (const auto& f : files) none.push_back(unanswered(f));
      return none;
    }
    messages.push_back(std::move(image.message));
    const auto reply = gateway_.complete(messages, model_, options_);
    // Noted before the reply is parsed, so an answer that cannot be read is still counted as paid.
    // reply.model may be one of the fallbacks.
    sum.calls.push_back({reply.model, reply.input_tokens, reply.output_tokens, reply.cost_usd});
    // run and the loop below rely on one item per file, in the order of `files`.
    auto items = parse_response(reply.text, files);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The model never saw this photo, so whatever it said about it is dropped. The call number
      // is set afterwards, or this replacement would lose it.
      if (left_out[i]) items[i] = unanswered(files[i]);
      items[i].call = call;
    }
    return items;
  }

  // The workers call complete on this one gateway at the same time, so it has to allow that.
  llm::Gateway& gateway_;
  generate::prompts::Prompt prompt_;
  std::filesystem::path folder_;
  std::string place_name_;
  std::string category_;
  std::string subjects_;
  std::string model_;
  llm::CompleteOptions options_;
};

// The batches on `workers` threads; finished batches are handed back so that progress is
// reported on this thread. After a failure the batches already running still finish, and
// `results` holds every call answered, the failed batch's included; the failure is returned.
std::exception_ptr run_pool(const Asker& asker,
                            const std::vector<std::vector<std::string>>& batches,
                            std::size_t workers, std::size_t file_count,
                            const Progress& on_progress, std::vector<BatchOutcome>& results) {
  // Sized before any thread starts, so a batch is stored under its own index whatever order the
  // batches finish in.
  results.assign(batches.size(), BatchOutcome{});
  // Guards `next`, `stopping`, `finished`, `failure` and the slots of `results` while the workers
  // run.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::size_t> finished;
  std::exception_ptr failure;
  bool stopping = false;
  std::size_t next = 0;

  auto work = [&] {
    platform::set_thread_name("vl-vision");
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard lock(mutex);
        // Checked only between batches, which is why a batch already taken runs to its end after a
        // failure or a stop.
        if (stopping || failure || next >= batches.size()) return;
        i = next++;
      }
      // Declared outside the try so that the catch can still save the calls answered before the
      // throw.
      BatchOutcome r;
      try {
        // Runs without the lock; holding it here would make the batches wait for one another.
        asker.run(batches[i], i, r);
        std::lock_guard lock(mutex);
        results[i] = std::move(r);
        finished.push_back(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        results[i] = std::move(r);
        // The first failure is the one reported. Later ones are dropped, but their batches' costs
        // were stored just above.
        if (!failure) failure = std::current_exception();
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // Needed on both ways out, as destroying a std::thread that has not been joined ends the
  // process.
  auto stop_and_join = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  };
  // Covers a thread that cannot be started and an on_progress that throws: the threads already
  // running are joined before the exception goes on.
  try {
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    std::size_t done = 0;
    while (done < batches.size()) {
      std::deque<std::size_t> now;
      {
        std::unique_lock lock(mutex);
        // A batch ends either in `finished` or in `failure`, and both are set under the lock
        // before the notify, so this wait cannot miss the last one.
        changed.wait(lock, [&] { return failure || !finished.empty(); });
        if (failure) break;
        // Takes the whole list at once so that on_progress runs without the lock and a slow
        // callback does not hold up the workers.
        now.swap(finished);
      }
      for (std::size_t k = 0; k < now.size(); ++k) {
        ++done;
        if (on_progress) {
          // Counts full batches and caps the sum at the number of photos. If kBatchSize were 4,
          // ten photos would report 4, 8 and 10, even when the short last batch finished first.
          on_progress(static_cast<int>(std::min(done * kBatchSize, file_count)),
                      static_cast<int>(file_count));
        }
      }
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
  // After the join no worker is left, so `failure` here and `results` in the caller can be read
  // without the lock.
  stop_and_join();
  return failure;
}

// Fills `result` with the batches' answers and, whatever happens, with what every answered call
// cost per model, so that a failure still leaves what was paid.
void classify_into(VisionResult& result, VisionTools tools, const std::filesystem::path& folder,
                   const std::vector<std::string>& file_names, const std::string& place_name,
                   const std::string& category, const std::vector<std::string>& subject_names,
                   const std::string& model, const std::vector<std::string>& fallbacks,
                   const Progress& on_progress, int parallel) {
  // Stands when nothing was answered; otherwise the model that answered last replaces it below. An
  // empty list returns before the prompt is loaded.
  result.model = model;
  if (file_names.empty()) return;
  const Asker asker(tools.gateway, tools.prompts.load("photo-classify"), folder, place_name,
                    category, subject_names, model, fallbacks);

  std::vector<std::vector<std::string>> batches;
  for (std::size_t i = 0; i < file_names.size(); i += kBatchSize) {
    const auto end = std::min(file_names.size(), i + kBatchSize);
    batches.emplace_back(file_names.begin() + static_cast<std::ptrdiff_t>(i),
                         file_names.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // At least one worker and never more than there are batches: parallel 0 gives 1, and parallel 8
  // with 3 batches gives 3.
  const std::size_t workers = std::max<std::size_t>(
      1, std::min(static_cast<std::size_t>(std::max(parallel, 1)), batches.size()));
  std::vector<BatchOutcome> outcomes;
  const auto failure = run_pool(asker, batches, workers, file_names.size(), on_progress, outcomes);

  // Goes by batch index and not by finishing time, so the items come out in the order of
  // file_names.
  for (auto& o : outcomes) {
    for (const auto& call : o.calls) {
      result.input_tokens += call.input_tokens;
      result.output_tokens += call.output_tokens;
      result.cost_usd += call.cost_usd;
      auto spent = std::find_if(result.spent.begin(), result.spent.end(),
                                [&](const ModelSpend& s) { return s.model == call.model; });
      // insert returns the new entry's position; the iterator from before may no longer be valid.
      if (spent == result.spent.end()) spent = result.spent.insert(spent, {call.model});
      spent->input_tokens += call.input_tokens;
      spent->output_tokens += call.output_tokens;
      spent->cost_usd += call.cost_usd;
    }
    // The answers are dropped on failure, but the loop goes on so that the other batches' costs
    // are added as well.
    if (failure) continue;
    result.items.insert(result.items.end(), std::make_move_iterator(o.items.begin()),
                        std::make_move_iterator(o.items.end()));
    if (!o.calls.empty()) result.model = o.calls.back().model;
  }
  // Thrown only now that the totals are complete, because analyze_folder reads them from `result`
  // in its catch.
  if (failure) std::rethrow_exception(failure);
  analyze_log.info("사진 분류", {{"photos", static_cast<std::int64_t>(file_names.size())},
                                 {"calls", static_cast<std::int64_t>(batches.size())},
                                 {"parallel", static_cast<std::int64_t>(workers)},
                                 {"costUsd", text::round_half_even(result.cost_usd, 6)}});
}

// One ledger row per model that answered: each call is billed as its own model's.
void record_spent(db::Db& conn, const VisionResult& result,
                  const std::optional<std::string>& post_id) {
  for (const auto& s : result.spent) {
    db::repo::ai_usage::record(conn, s.model, db::UsagePurpose::vision, s.input_tokens,
                               s.output_tokens, s.cost_usd, post_id);
  }
}

}  // namespace

// Stores and bills nothing: the costs come back in the result, for the caller to record.
VisionResult classify(VisionTools tools, const std::filesystem::path& folder,
                      const std::vector<std::string>& file_names, const std::string& place_name,
                      const std::string& category, const std::vector<std::string>& subject_names,
                      const std::string& model, const std::vector<std::string>& fallbacks,
                      const Progress& on_progress, int parallel) {
  VisionResult result;
  classify_into(result, tools, folder, file_names, place_name, category, subject_names, model,
                fallbacks, on_progress, parallel);
  return result;
}

// Returns how many stills were newly analysed, which is 0 when none were waiting; the folder is
// still put in order then. Answers are saved only if all batches succeed, so after a failure the
// next run asks about the same photos again.
int analyze_folder(VisionTools tools, db::Db& conn, const std::string& folder_id,
                   const std::filesystem::path& folder_path, const std::string& place_name,
                   const std::string& category, const std::vector<std::string>& subject_names,
                   const std::string& model, const std::vector<std::string>& fallbacks,
                   const std::optional<std::string>& post_id, const Progress& on_progress,
                   const std::string& topic) {
  (void)topic;  // for video understanding, which is not here yet
  std::vector<std::string> stills;
  std::size_t videos = 0;
  for (auto& name : db::repo::folder_photos::list_unanalyzed(conn, folder_id)) {
    if (folders::is_video(name)) {
      ++videos;  // passed over until video understanding lands
    } else {
      stills.push_back(std::move(name));
    }
  }

  if (!stills.empty()) {
    // A setting that is not a string is treated like a missing one, as "free".
    const auto plan = db::repo::settings::get_value(conn, "billing.gemini", "free");
    const int parallel = parallel_for(model, plan.is_string() ? plan.get<std::string>() : "free");
    // Outside the try so that the catch can record what was spent before the failure.
    VisionResult result;
    try {
      classify_into(result, tools, folder_path, stills, place_name, category, subject_names, model,
                    fallbacks, on_progress, parallel);
    } catch (...) {
      record_spent(conn, result, post_id);
      throw;
    }
    // Gathered before the new answers are written, so these are the group names of earlier runs
    // only.
    std::vector<std::string> groups;
    for (const auto& p : db::repo::folder_photos::list_all(conn, folder_id)) {
      if (p.photo_group) groups.push_back(*p.photo_group);
    }
    separate_groups(result.items, groups);
    // Opened after the slow model calls, so no transaction stays open while they run. The analyses
    // and their cost are committed together, so neither is stored without the other.
    db::Transaction tx(conn);
    for (const auto& c : result.items) {
      db::repo::PhotoAnalysis a;
      a.category = c.category;
      a.confidence = c.confidence;
      a.caption = c.caption;
      a.photo_group = c.group;  // stored as absent when empty: ungrouped photos are no group
      a.is_best = c.best;
      a.has_person = c.person;
      a.unusable = c.unusable;
      db::repo::folder_photos::set_analysis(conn, folder_id, c.file_name, a);
    }
    record_spent(conn, result, post_id);
    tx.commit();
  }

  // Read again after the commit, so the order takes in the categories just written along with the
  // earlier ones.
  const auto all = db::repo::folder_photos::list_all(conn, folder_id);
  if (all.empty()) throw EngineError("photos.empty", "분석할 사진이 없습니다.", 400);
  std::vector<ArrangeItem> items;
  items.reserve(all.size());
  // A photo without a stored confidence is arranged as if it were 0.
  for (const auto& p : all) items.push_back({p.file_name, p.category, p.confidence.value_or(0.0)});
  const auto placements = arrange(items);
  std::vector<std::string> order;
  order.reserve(placements.size());
  for (const auto& p : placements) order.push_back(p.file_name);
  // Outside the transaction above: if this throws, the paid analyses stay, and a later run can
  // arrange the folder without asking about those photos again.
  db::repo::folder_photos::reorder(conn, folder_id, order);

  analyze_log.info("사진 배치", {{"folderId", folder_id},
                                 {"analyzed", static_cast<std::int64_t>(stills.size())},
                                 {"videos", static_cast<std::int64_t>(videos)},
                                 {"total", static_cast<std::int64_t>(all.size())},
                                 {"cover", cover_of(placements).value_or("")}});
  return static_cast<int>(stills.size());
}

}  // namespace vl::photos
