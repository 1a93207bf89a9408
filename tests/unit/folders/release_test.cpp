/*
 * Covers two guards around publishing: which flagged quality gates stop a post from leaving, and
 * how a folder is kept to one run at a time. The first guard answers by returning or by throwing
 * EngineError, the second by handing out a claim whose lifetime is the lock.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "folders/pipeline.hpp"
#include "folders/release.hpp"

namespace vl::folders {
namespace {

using db::GateId;
using db::PostVisibility;
using db::PublishMode;

// Facts refuses even a private draft, and wins when spelling is flagged too. Spelling and banned
// terms refuse only a public publish, and that message names the flagged gates in their order.
TEST(PublicRelease, FlaggedGatesDecideHowAPostMayLeave) {
  struct Case {
    const char* name;
    std::vector<GateId> flagged;
    PublishMode mode;
    PostVisibility visibility;
    const char* code;  // nullptr: allowed
    const char* message;
  };
  const Case cases[] = {
      {"nothing flagged, public", {}, PublishMode::publish, PostVisibility::public_, nullptr, ""},
      {"facts keeps even a draft back",
       {GateId::spelling, GateId::facts},
       PublishMode::draft,
       PostVisibility::private_,
       "folders.gate_blocks_all",
       "사실 검증에 걸려 네이버에 올릴 수 없습니다. [열어서 고치기] 나 [다시 쓰기] 로 고쳐 "
       "주세요."},
      {"spelling keeps public back",
       {GateId::spelling, GateId::banned_terms},
       PublishMode::publish,
       PostVisibility::public_,
       "folders.gate_blocks_public",
       "품질 확인에 걸려 전체공개로는 올릴 수 없습니다 (맞춤법, 금칙어). 비공개나 임시저장은 "
       "됩니다."},
      {"spelling lets a private post out",
       {GateId::spelling},
       PublishMode::publish,
       PostVisibility::private_,
       nullptr,
       ""},
      {"a public draft is still a draft",
       {GateId::spelling},
       PublishMode::draft,
       PostVisibility::public_,
       nullptr,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      refuse_public_when_flagged(c.mode, c.visibility, c.flagged);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here.
      EXPECT_EQ(c.code, nullptr);
    } catch (const EngineError& e) {
      // An unexpected refusal stops here and prints its code, before a null pointer reaches the
      // text comparison.
      ASSERT_NE(c.code, nullptr) << e.code;
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.status_code, 409);
    }
  }
}

TEST(FolderRuns, OneRunPerFolderUntilItsClaimIsDropped) {
  Runs runs;
  auto first = runs.claim("fld1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(runs.claim("fld1"));
  EXPECT_TRUE(runs.claim("fld2"));  // dropped at once: fld2 is free again
  EXPECT_FALSE(runs.active("fld2"));
  {
    // A claim moved into background work stays held until that work is gone.
    Pipeline pipeline;
    // The claim is moved out of a temporary into the task, so from here the task alone keeps fld3
    // held.
    auto task = pipeline.run_in_background(*pipeline.runs().claim("fld3"));
    EXPECT_TRUE(pipeline.runs().active("fld3"));
    // The test never calls the task; destroying it is enough to release the claim it carries.
    task = nullptr;
    EXPECT_FALSE(pipeline.runs().active("fld3"));
  }
  first.reset();
  EXPECT_TRUE(runs.claim("fld1"));
}

}  // namespace
}  // namespace vl::folders
