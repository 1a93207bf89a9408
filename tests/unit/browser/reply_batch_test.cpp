// A group of commands whose sender alone knows how many it sent.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "browser/connection.hpp"

namespace vl::browser::detail {
namespace {

// Each digit of done_after_each is the number of done calls after that step, so "00001" means a
// single call, on the last step. In "arasr" nothing is outstanding after the second step, yet done
// must wait, because before the seal the sender may still add commands.
TEST(ReplyBatch, DoneRunsOnceWhenSealedAndEveryReplyIsIn) {
  // a: add a command, r: its oldest unanswered command is answered, s: seal.
  struct Case {
    const char* name;
    const char* steps;
    const char* done_after_each;
  };
  const Case cases[] = {
      {"nothing was sent", "s", "1"},
      {"an answer arrives before the next command is added", "arasr", "00001"},
      {"every answer arrives before the seal", "aarrs", "00001"},
      {"the answers arrive after the seal", "aasrr", "00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int done = 0;
    auto batch = std::make_shared<ReplyBatch>(nullptr, [&] { ++done; });
    std::deque<Connection::Callback> waiting;
    std::string seen;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'a') waiting.push_back(batch->add("Page.enable"));
      if (*s == 's') batch->seal();
      if (*s == 'r') {
        Reply r;
        // Answers go to the oldest waiting command, in the order they were added.
        waiting.front()(r);
        waiting.pop_front();
      }
      seen += std::to_string(done);
    }
    EXPECT_EQ(seen, c.done_after_each);
  }
}

TEST(ReplyBatch, EachReplySeesAFailureNamedByItsCommand) {
  std::vector<std::string> errors;
  // This batch has a handler for each reply and no done callback, the reverse of the test above.
  auto batch = std::make_shared<ReplyBatch>(
      [&](Reply& r) {
        if (r.kind == Reply::Kind::error) errors.push_back(r.error);
      },
      nullptr);
  // The callback from add() knows its command, so the handler sees the error text with that name
  // in front.
  auto ok = batch->add("Page.enable");
  auto refused = batch->add("Emulation.setTimezoneOverride");
  batch->seal();
  Reply fine;
  ok(fine);
  Reply bad;
  bad.kind = Reply::Kind::error;
  bad.error = "Invalid timezone ID";
  refused(bad);
  EXPECT_EQ(errors, std::vector<std::string>{"Emulation.setTimezoneOverride: Invalid timezone ID"});
}

}  // namespace
}  // namespace vl::browser::detail
