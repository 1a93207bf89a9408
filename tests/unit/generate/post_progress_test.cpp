#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/repo/events.hpp"
#include "generate/post_progress.hpp"

namespace vl::generate::post_progress {
namespace {

TEST(PostDeltas, DrainJoinsWhatWasWrittenAndEmpties) {
  DeltaBuffer deltas;
  EXPECT_EQ(deltas.drain("pos_a"), "");
  deltas.publish("pos_a", "첫 ");
  deltas.publish("pos_a", "");
  deltas.publish("pos_b", "다른 글");
  deltas.publish("pos_a", "문장");
  EXPECT_EQ(deltas.drain("pos_a"), "첫 문장");
  EXPECT_EQ(deltas.drain("pos_a"), "");
  deltas.clear("pos_b");
  EXPECT_EQ(deltas.drain("pos_b"), "");
}

TEST(PostDeltas, AFullBufferDropsItsOldestPieces) {
  DeltaBuffer deltas;
  for (std::size_t i = 0; i < DeltaBuffer::kMaxPieces + 3; ++i) {
    deltas.publish("pos_a", i < 3 ? "x" : "y");
  }
  EXPECT_EQ(deltas.drain("pos_a"), std::string(DeltaBuffer::kMaxPieces, 'y'));
}

TEST(PostDeltas, PublishersAndADrainerLoseNothingBelowTheCap) {
  DeltaBuffer deltas;
  std::string drained;
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) deltas.publish("pos_a", "z");
    });
  }
  for (int i = 0; i < 50; ++i) drained += deltas.drain("pos_a");
  for (auto& w : writers) w.join();
  drained += deltas.drain("pos_a");
  EXPECT_EQ(drained, std::string(900, 'z'));
}

TEST(PostProgressFrames, StoredEventsBecomeFramesOrAreSkipped) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* label;
    std::optional<std::string> entity_id;
    Json payload;
    std::optional<std::string> stage;  // none: skipped
  };
  const Case cases[] = {
      {"whole", "pos_1", {{"status", "writing"}, {"stage", "본문 집필"}}, "본문 집필"},
      {"no stage", "pos_1", {{"status", "queued"}}, ""},
      {"stage not text", "pos_1", {{"status", "queued"}, {"stage", 3}}, ""},
      {"no post id", std::nullopt, {{"status", "queued"}}, std::nullopt},
      {"unknown status", "pos_1", {{"status", "done"}}, std::nullopt},
      {"status not text", "pos_1", {{"status", 1}}, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    db::repo::EventRecord record;
    record.entity_type = db::EventEntity::post;
    record.entity_id = tc.entity_id;
    record.message = "메시지";
    record.payload = tc.payload;
    const auto frame = to_progress_event(record);
    ASSERT_EQ(frame.has_value(), tc.stage.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->post_id, "pos_1");
    EXPECT_EQ(frame->stage, *tc.stage);
    EXPECT_EQ(frame->message, "메시지");
    EXPECT_FALSE(frame->delta);
  }
}

}  // namespace
}  // namespace vl::generate::post_progress
