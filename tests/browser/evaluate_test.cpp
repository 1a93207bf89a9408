// Scripts in the page: JSON in, JSON out, promises awaited, values never part of script text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

class Evaluate : public ::testing::Test {
 protected:
  void SetUp() override { page->navigate(site().url("/blank.html")); }
  TestPage page;
};

TEST_F(Evaluate, PassesJsonArgumentsAndReturnsByValue) {
  // Each element of the array becomes one parameter: a is the object and b the list, so sum is 40
  // + 2 = 42.
  const json r = page->evaluate("(a, b) => ({sum: a.n + b[1], text: a.text + '!', nil: null})",
                                json::array({{{"n", 40}, {"text", "한글"}}, {1, 2}}));
  EXPECT_EQ(r, (json{{"sum", 42}, {"text", "한글!"}, {"nil", nullptr}}));
  // JSON has no undefined, so it arrives as null.
  EXPECT_TRUE(page->evaluate("() => undefined").is_null());
}

TEST_F(Evaluate, ValuesThatLookLikeCodeStayValues) {
  // Quotes, a template, a closing script tag and a line break would each end or change a script
  // they were pasted into. The value must come back unaltered, and an empty dialog list shows that
  // alert did not run.
  const std::string nasty = "'); alert(1); (\"`${x}`</script><b>\\u0000\n";
  EXPECT_EQ(page->evaluate("(s) => s", json::array({nasty})), nasty);
  EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(Evaluate, AwaitsPromises) {
  EXPECT_EQ(
      page->evaluate("async (ms) => { await new Promise(r => setTimeout(r, ms)); return 'done'; }",
                     json::array({50})),
      "done");
}

TEST_F(Evaluate, CarriesPayloadsOfSeveralMegabytesBothWays) {
  std::string big;
  big.reserve(3 << 20);
  while (big.size() < (3u << 20)) big += "글쓰기 테스트 payload ";
  // At least 3 << 20 = 3145728 bytes go in and the same text comes back, so both directions carry
  // a large message.
  const json r = page->evaluate("(s) => ({length: s.length, back: s})", json::array({big}));
  EXPECT_EQ(r["back"].get<std::string>(), big);
  const json made = page->evaluate("(n) => 'ㄱ'.repeat(n)", json::array({2000000}));
  // The script counts 2000000 characters, but each takes three bytes in UTF-8, hence 6000000.
  EXPECT_EQ(made.get<std::string>().size(), 6000000u);
}

TEST_F(Evaluate, PageErrorsBecomeEvaluationErrorsWithTheirMessage) {
  try {
    page->evaluate("() => { throw new Error('일부러 낸 오류'); }");
    FAIL();
  } catch (const EvaluationError& e) {
    // The whole text is compared, so a stack trace added to the message would fail here.
    EXPECT_EQ(std::string(e.what()), "Error: 일부러 낸 오류");
  }
  EXPECT_THROW(page->evaluate("() => Promise.reject(new TypeError('no'))"), EvaluationError);
  EXPECT_THROW(page->evaluate("this is not a function"), EvaluationError);
}

TEST_F(Evaluate, AScriptCutOffByNavigationSaysSo) {
  // The promise never settles; leaving the page destroys the script's context, and that must be
  // reported as such and well before the ten seconds run out.
  EXPECT_THROW(page->evaluate("(u) => { location.href = u; return new Promise(() => {}); }",
                              json::array({site().url("/late.html")}), 10000ms),
               ContextLostError);
  // The same page object stays usable and now answers from the new document.
  page->wait_for_load_state();
  EXPECT_EQ(page->evaluate("() => location.pathname"), "/late.html");
}

TEST_F(Evaluate, TheBrowserIsUsedOnlyFromItsOwnThread) {
  std::exception_ptr error;
  // An exception that leaves a thread's function ends the program, so it is caught there and
  // carried back for the check.
  std::thread other([&] {
    try {
      page->evaluate("() => 1");
    } catch (...) {
      error = std::current_exception();
    }
  });
  other.join();
  EXPECT_THROW(std::rethrow_exception(error), std::logic_error);
}

}  // namespace
}  // namespace vl::browser
