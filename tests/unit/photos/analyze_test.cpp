/*
 * Runs the folder photo analysis against a fake model provider and a migrated database. Small
 * generated photos are stored for a folder and sent through a real gateway; their encoded image
 * data identifies them in the recorded requests, so a responder can answer for the file it was
 * shown. The tests then read back the stored photo rows, the token ledger, the progress steps and
 * the log. Photos have to be added and a responder set before analyze() is called. Five photos
 * make a batch of four and a batch of one, which several tests rely on.
 */
#include "photos/analyze.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "core/errors.hpp"
#include "db/repo/folder_photos.hpp"
#include "db/repo/folders.hpp"
#include "folders/intake.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/images.hpp"
#include "llm/keys.hpp"
#include "llm/prices.hpp"
#include "support/engine_error.hpp"
#include "support/fake_provider.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::photos::analyze_test {
namespace {

using namespace std::chrono_literals;
namespace folder_photos = db::repo::folder_photos;

// The ledger checks look this model up in the price list, so it has to be listed there.
constexpr const char* kModel = "gemini/gemini-3.5-flash";

struct Answer {
  std::string category;
  double confidence;
};

// What the model says of each photo, by file name.
const std::map<std::string, Answer> kAnswers = {
    {"1.jpg", {"outside", 0.9}}, {"2.jpg", {"subject", 0.8}},   {"3.jpg", {"inside", 0.7}},
    {"4.jpg", {"subject", 0.3}}, {"5.jpg", {"reference", 0.9}},
};

class AnalyzeFolder : public ::testing::Test {
 protected:
  // The gateway reads no keys from the environment, so the key has to be set here before any call
  // can be made. The folder must exist before photos are stored for it.
  void SetUp() override {
    gateway.keys().set_keys({{"gemini", "AIzaTestGemini0003"}});
    folder_id = db::repo::folders::insert(db, db::repo::NewFolder{.keyword = "성수동 카페"});
  }

  // Distinct small photos, so that the fake can tell which file it was shown.
  void add_photos(const std::vector<std::string>& names) {
    std::vector<db::repo::ScannedPhoto> scanned;
    // Width and brightness grow with the position: the third photo is 18 pixels wide with a value
    // of 40. Different pixels give different encoded data, which is what the lookup by content
    // depends on.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto path = migrated.dir / names[i];
      // A video gets a database row but no file on disk, so a test with one would fail if the
      // analysis tried to open it.
      if (!folders::is_video(names[i])) {
        (vips::VImage::black(16 + static_cast<int>(i), 12,
                             vips::VImage::option()->set("bands", 3)) +
         static_cast<double>(20 * i))
            .cast(VIPS_FORMAT_UCHAR)
            .jpegsave(path.c_str());
        // Prepares the photo with for_ai, as it is expected to arrive in a request, and keys the
        // map by the base64 text after the comma of the data URL.
        const auto url = llm::images::data_url(*llm::images::for_ai(path));
        data_by_base64[url.substr(url.find(',') + 1)] = names[i];
      }
      scanned.push_back({names[i], 100, "2026-07-15T03:00:00.000+00:00"});
    }
    // Replaces the folder's whole photo list, so a test names its files in one call.
    folder_photos::replace(db, folder_id, scanned);
  }

  // The files of a recorded Gemini request, in the order shown, and its label texts.
  std::pair<std::vector<std::string>, std::vector<std::string>> shown(
      const test::RecordedRequest& r) const {
    std::vector<std::string> files;
    std::vector<std::string> labels;
    // The two providers shape requests differently: OpenAI messages hold image_url parts with a
    // full data URL, while Gemini contents hold inlineData with the bare base64 text.
    if (r.provider == "openai") {
      for (const auto& message : r.body["messages"]) {
        // A message may carry plain text instead of a list of parts, and then it holds no photos.
        if (!message["content"].is_array()) continue;
        for (const auto& part : message["content"]) {
          if (part["type"] == "image_url") {
            const std::string url = part["image_url"]["url"];
            const auto it = data_by_base64.find(url.substr(url.find(',') + 1));
            // Unknown image data becomes "?", which matches no expected file name and so shows up
            // in the comparison.
            files.push_back(it == data_by_base64.end() ? "?" : it->second);
          } else if (part["type"] == "text") {
            const std::string t = part["text"];
            // The prompt's other text parts are passed over; just those that start like a photo
            // label are collected.
            if (t.starts_with("[사진 ")) labels.push_back(t);
          }
        }
      }
      return {files, labels};
    }
    for (const auto& content : r.body["contents"]) {
      for (const auto& part : content["parts"]) {
        if (part.contains("inlineData")) {
          const std::string data = part["inlineData"]["data"];
          const auto it = data_by_base64.find(data);
          files.push_back(it == data_by_base64.end() ? "?" : it->second);
        } else if (part.contains("text")) {
          const std::string t = part["text"];
          if (t.starts_with("[사진 ")) labels.push_back(t);
        }
      }
    }
    return {files, labels};
  }

  // Answers every photo shown except 3.jpg when it came with others.
  void answer_all_but_third_in_a_batch(std::chrono::milliseconds delay) {
    fake.set_responder([this, delay](const test::RecordedRequest& r) {
      const auto [files, labels] = shown(r);
      nlohmann::json photos = nlohmann::json::array();
      for (std::size_t i = 0; i < files.size(); ++i) {
        // Leaving 3.jpg out of the batch's answer forces a second question about it alone, and
        // that one is answered because it then shows a single file.
        if (files[i] == "3.jpg" && files.size() > 1) continue;
        const auto& a = kAnswers.at(files[i]);
        // The index is the position within this request, not within the folder. The batch of four
        // gets 0, 1 and 3, and 5.jpg in its own batch gets 0.
        photos.push_back({{"index", i},
                          {"category", a.category},
                          {"confidence", a.confidence},
                          {"caption", files[i] + " 사진"},
                          {"group", ""},
                          {"best", true},
                          {"hasPerson", false},
                          {"unusable", false}});
      }
      // The batch costs 400 input tokens and a single photo 100, so the sum in the ledger shows
      // whether the repeated question was billed too.
      const int in = files.size() > 1 ? 400 : 100;
      return std::optional(
          test::Outcome::answer(nlohmann::json{{"photos", photos}}.dump(), llm::Usage{in, 20})
              .after(delay));
    });
  }

  // Answers each photo shown as `entry` says, with `in` input tokens per photo shown.
  void answer_each(std::function<nlohmann::json(const std::string& file)> entry) {
    fake.set_responder([this, entry](const test::RecordedRequest& r) {
      const auto [files, labels] = shown(r);
      nlohmann::json photos = nlohmann::json::array();
      for (std::size_t i = 0; i < files.size(); ++i) {
        // A null entry for any one file turns the whole request into a 400 error, so a test can
        // fail a chosen batch by naming a file in it.
        auto e = entry(files[i]);
        if (e.is_null()) return std::optional(test::Outcome::error(400, "invalid argument"));
        e["index"] = i;
        photos.push_back(std::move(e));
      }
      return std::optional(
          test::Outcome::answer(nlohmann::json{{"photos", photos}}.dump(),
                                llm::Usage{100 * static_cast<int>(files.size()), 20}));
    });
  }

  int analyze(std::vector<std::string>* progress = nullptr,
              const std::vector<std::string>& fallbacks = {}) {
    // Batches may run on other threads, but progress has to be reported on the thread that called
    // the analysis. The callback compares thread ids to check this.
    const auto caller = std::this_thread::get_id();
    return analyze_folder(
        tools, db, folder_id, migrated.dir.path(), "카페 온실", "카페", {"아메리카노 4500원"},
        kModel, fallbacks, std::nullopt,
        [&](int done, int total) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          if (progress)
            progress->push_back(fmt::format("사진 {}장 중 {}장 살펴봤어요", total, done));
        },
        "성수동 카페");
  }

  // Sorted by model so that tests can address rows by position: "gemini/..." comes before
  // "gpt-...".
  std::vector<db::Row> ledger() {
    return db.query(
        "SELECT model, purpose, input_tokens, output_tokens, cost_usd FROM token_usage ORDER BY "
        "model");
  }

  // A ledger row as (model, input tokens, output tokens), and its cost against the price list.
  static std::tuple<std::string, std::int64_t, std::int64_t> usage_of(const db::Row& row) {
    const auto model = row.get<std::string>("model");
    const auto in = row.get<std::int64_t>("input_tokens");
    const auto out = row.get<std::int64_t>("output_tokens");
    const auto price = llm::prices::find(model);
    // EXPECT does not leave the function, so the price is tested again before it is used. The cost
    // is a sum of floating-point products, hence the small tolerance.
    EXPECT_TRUE(price) << model;
    if (price) {
      EXPECT_NEAR(row.get<double>("cost_usd"),
                  price->input_cost_per_token * static_cast<double>(in) +
                      price->output_cost_per_token * static_cast<double>(out),
                  1e-12)
          << model;
    }
    return {model, in, out};
  }

  test::MigratedDb migrated;
  db::Db& db = migrated.db;
  test::FakeProvider fake;
  // Its initialiser calls fake_endpoints(), which starts the fake, so fake has to be declared
  // above it. Environment keys are switched off, so a key on the developer's machine cannot change
  // the outcome.
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  generate::prompts::Library prompts;
  // Refers to the gateway and the prompts, so both are declared before it.
  VisionTools tools{gateway, prompts};
  std::string folder_id;
  std::map<std::string, std::string> data_by_base64;
  test::LogCapture logs;

 private:
  // The gateway is made before SetUp runs, so the fake starts here.
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
};

TEST_F(AnalyzeFolder, FreeGeminiBatchesReaskTheUnansweredPhotoAndWriteOneLedgerRow) {
  add_photos({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
  // The delay keeps both batches open long enough to overlap, which the in-flight check below
  // needs.
  answer_all_but_third_in_a_batch(300ms);
  std::vector<std::string> progress;
  EXPECT_EQ(analyze(&progress), 5);

  const auto requests = fake.requests();
  // One batch of four, one of one, and the repeated question for 3.jpg.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_LE(fake.max_in_flight(), 2u);
  EXPECT_EQ(fake.max_in_flight(), 2u);  // the two batches ran side by side
  // Parallel batches can reach the fake in either order, so the requests are compared as a
  // multiset. Within a request the order of the files still counts.
  std::multiset<std::vector<std::string>> asked;
  for (const auto& r : requests) {
    const auto [files, labels] = shown(r);
    // Labels depend on the number of photos in the request, so numbering starts afresh in each
    // one.
    EXPECT_EQ(labels, labels_for(files.size()));
    asked.insert(files);
  }
  EXPECT_EQ(asked, (std::multiset<std::vector<std::string>>{
                       {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}, {"5.jpg"}, {"3.jpg"}}));
  const auto reask = logs.with_msg("사진 분류 답이 빠져 한 장만 다시 묻는다");
  ASSERT_EQ(reask.size(), 1u);
  EXPECT_EQ(reask[0]["file"], "3.jpg");
  // Each step gives the running total, 4 and then 5. Asking for 3.jpg again does not add a step of
  // its own.
  EXPECT_EQ(progress,
            (std::vector<std::string>{"사진 5장 중 4장 살펴봤어요", "사진 5장 중 5장 살펴봤어요"}));

  const auto rows = ledger();
  // Three calls to one model are summed into one row: 400 + 100 + 100 input tokens and three times
  // 20 output tokens.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("model"), kModel);
  EXPECT_EQ(rows[0].get<std::string>("purpose"), "vision");
  EXPECT_EQ(rows[0].get<std::int64_t>("input_tokens"), 400 + 100 + 100);
  EXPECT_EQ(rows[0].get<std::int64_t>("output_tokens"), 60);
  const auto price = llm::prices::find(kModel);
  ASSERT_TRUE(price);
  EXPECT_NEAR(rows[0].get<double>("cost_usd"),
              price->input_cost_per_token * 600 + price->output_cost_per_token * 60, 1e-12);

  const auto stored = folder_photos::list_all(db, folder_id);
  std::vector<std::string> order;
  for (const auto& p : stored) {
    SCOPED_TRACE(p.file_name);
    order.push_back(p.file_name);
    // The category is stored as answered even at low confidence: 4.jpg has 0.3 and stays a
    // subject.
    EXPECT_EQ(p.category, from_text<PhotoCategory>(kAnswers.at(p.file_name).category));
    EXPECT_EQ(p.caption, p.file_name + " 사진");
    // An empty group name in the answer is stored as no group.
    EXPECT_EQ(p.photo_group, std::nullopt);
    EXPECT_EQ(p.is_best, true);
    EXPECT_EQ(p.unusable, false);
  }
  // The listing follows category, not file name: outside, inside, reference, then the two
  // subjects.
  EXPECT_EQ(order, (std::vector<std::string>{"1.jpg", "3.jpg", "5.jpg", "2.jpg", "4.jpg"}));
  EXPECT_TRUE(folder_photos::list_unanalyzed(db, folder_id).empty());

  // Analysed photos are never sent again.
  EXPECT_EQ(analyze(), 0);
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(AnalyzeFolder, AFailedCallStoresNoAnalysisButThePaidCallsCost) {
  add_photos({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
  // Refuses every request, so nothing is paid for and the ledger has to stay empty.
  fake.set_default(test::Outcome::error(400, "invalid argument"));
  EXPECT_THROW(analyze(), EngineError);
  EXPECT_EQ(folder_photos::list_unanalyzed(db, folder_id).size(), 5u);
  EXPECT_TRUE(ledger().empty());

  // The first batch is answered and paid for; the second fails.
  answer_each([](const std::string& file) -> nlohmann::json {
    // 5.jpg is alone in the second batch, so the null fails that batch and leaves the first one
    // answered.
    if (file == "5.jpg") return nullptr;
    return {{"category", "subject"}, {"confidence", 0.9}, {"caption", file}};
  });
  EXPECT_THROW(analyze(), EngineError);
  // The four answered photos are not stored either: the analysis is kept for the whole folder or
  // not at all. The ledger still records the 400 input tokens of the batch that was answered.
  EXPECT_EQ(folder_photos::list_unanalyzed(db, folder_id).size(), 5u);
  const auto rows = ledger();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(usage_of(rows[0]),
            std::make_tuple(std::string(kModel), std::int64_t{400}, std::int64_t{20}));
  EXPECT_EQ(rows[0].get<std::string>("purpose"), "vision");
}

TEST_F(AnalyzeFolder, EachCallIsBilledAsTheModelThatAnsweredIt) {
  constexpr const char* kFallback = "gpt-4o-mini";
  // The fallback belongs to another provider and needs a key of its own.
  gateway.keys().set_keys({{"gemini", "AIzaTestGemini0003"}, {"openai", "sk-test-openai-0001"}});
  add_photos({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
  // Gemini refuses the second batch, which the fallback then answers.
  fake.set_responder([this](const test::RecordedRequest& r) {
    const auto [files, labels] = shown(r);
    // Refuses just the Gemini request that shows 5.jpg. The same photo sent to the fallback passes
    // this check and is answered below.
    if (r.provider == "gemini" && std::find(files.begin(), files.end(), "5.jpg") != files.end()) {
      return std::optional(test::Outcome::error(400, "invalid argument"));
    }
    nlohmann::json photos = nlohmann::json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Confidence, group, best and the other fields are left out, and the analysis still accepts
      // the entry.
      photos.push_back({{"index", i}, {"category", "subject"}, {"caption", files[i]}});
    }
    return std::optional(
        test::Outcome::answer(nlohmann::json{{"photos", photos}}.dump(),
                              llm::Usage{100 * static_cast<int>(files.size()), 20}));
  });
  EXPECT_EQ(analyze(nullptr, {kFallback}), 5);

  const auto rows = ledger();
  // One row per model that answered. The refused Gemini call adds nothing to its row, so that row
  // holds the 400 tokens of the first batch and the fallback's row the 100 of the second.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(usage_of(rows[0]),
            std::make_tuple(std::string(kModel), std::int64_t{400}, std::int64_t{20}));
  EXPECT_EQ(usage_of(rows[1]),
            std::make_tuple(std::string(kFallback), std::int64_t{100}, std::int64_t{20}));
}

TEST_F(AnalyzeFolder, SameGroupNamesFromTwoBatchesAreTwoGroups) {
  add_photos({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg", "8.jpg"});
  // Each batch shows two shots of one pasta dish, and the model calls both dishes "파스타".
  answer_each([](const std::string& file) -> nlohmann::json {
    // Eight photos make two batches of four, 1 to 4 and 5 to 8, so each batch has its own pair of
    // pasta shots and one of them marked best.
    const bool pasta = file == "1.jpg" || file == "2.jpg" || file == "5.jpg" || file == "6.jpg";
    return {{"category", "subject"},
            {"confidence", 0.9},
            {"caption", file},
            {"group", pasta ? "파스타" : ""},
            {"best", file == "2.jpg" || file == "6.jpg"}};
  });
  EXPECT_EQ(analyze(), 8);

  std::map<std::string, std::optional<std::string>> groups;
  for (const auto& p : folder_photos::list_all(db, folder_id)) groups[p.file_name] = p.photo_group;
  EXPECT_EQ(groups["1.jpg"], "파스타");
  EXPECT_EQ(groups["2.jpg"], "파스타");
  // The second batch's group gets a number because the name is already taken by the first. Merged
  // under one name, the two dishes would compete for a single place.
  EXPECT_EQ(groups["5.jpg"], "파스타 (2)");
  EXPECT_EQ(groups["6.jpg"], "파스타 (2)");
  EXPECT_EQ(groups["3.jpg"], std::nullopt);

  const auto chosen = choose(folder_photos::list_all(db, folder_id));
  // In each group the shot marked best is kept, and the other is given a reason that names the
  // group and the photo chosen instead. Photos without a group get no such reason.
  EXPECT_EQ(chosen.reasons,
            (std::map<std::string, std::string, std::less<>>{
                {"1.jpg", "'파스타' 과 겹쳐서 뺐습니다 (2.jpg 을 넣었습니다)"},
                {"5.jpg", "'파스타 (2)' 과 겹쳐서 뺐습니다 (6.jpg 을 넣었습니다)"}}));
}

TEST_F(AnalyzeFolder, VideosArePassedOverAndAnEmptyFolderFails) {
  add_photos({"clip.mp4"});
  // A folder holding just a video is not an error: nothing is sent or billed, and the row stays in
  // the list.
  EXPECT_EQ(analyze(), 0);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(folder_photos::list_all(db, folder_id).size(), 1u);

  // Replacing the list with nothing leaves the folder without rows, which raises an error, unlike
  // the folder with a video above.
  folder_photos::replace(db, folder_id, {});
  const auto e = test::engine_error([&] { analyze(); });
  EXPECT_EQ(e.code, "photos.empty");
  EXPECT_EQ(e.message, "분석할 사진이 없습니다.");
  EXPECT_EQ(e.status_code, 400);
}

}  // namespace
}  // namespace vl::photos::analyze_test
