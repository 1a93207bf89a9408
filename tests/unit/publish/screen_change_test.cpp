// A failure that names a selector of the pack is a changed blog screen; anything else stays.
#include "publish/screen_change.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "browser/errors.hpp"
#include "publish/selector_pack.hpp"

namespace vl::publish::screen_change {
namespace {

// Feeds failures to handle() together with a small selector pack and checks which ones are turned
// into the changed-screen error, and which key that error names. The pack's selectors overlap on
// purpose: "button" is contained in both candidates of publish.confirm. Each case wraps its call
// in a function, so different exception types and a null pack fit in one table.
SelectorPack screen_pack() {
  return parse(R"({"version": 7, "target": "naver", "selectors": {
    "publish.button": {"primary": "button"},
    "publish.confirm": {"primary": "button.confirm_btn", "fallbacks": ["button[data-testid=\"publishBtn\"]"]},
    "publish.tagInput": {"primary": "#tag-input"}
  }})",
               "naver.v7.json");
}

// Two things must hold for a result: the failure is an element-not-found error or a browser
// time-out, and its text contains a selector of the pack. If several match, the longest wins;
// "button.confirm_btn" also contains "button", yet the key must be publish.confirm. The time-out
// case quotes a fallback with escaped quotation marks, so the search has to recognise that
// spelling as well as the plain one.
TEST(ScreenChangeHandle, NamesTheMostSpecificSelectorFoundInTheFailure) {
  const auto pack = screen_pack();
  struct Case {
    const char* label;
    std::function<std::optional<EngineError>()> run;
    const char* key;  // nullptr: not a changed screen
  };
  const auto element = [&](std::string message, std::optional<std::string> detail) {
    // The message and detail are captured by value because the call runs later, after these
    // parameters are gone. The pack can be captured by reference since it outlives the table.
    return [&pack, message, detail] {
      return handle(EngineError(std::string(kElementNotFound), message, 500, detail), &pack,
                    "configuring", nullptr);
    };
  };
  const auto timeout = [&](std::string message) {
    return [&pack, message] {
      return handle(browser::TimeoutError(message), &pack, "submitting", nullptr);
    };
  };
  const Case cases[] = {
      {"longer match wins over its substring", element("요소를 찾지 못했다", "button.confirm_btn"),
       "publish.confirm"},
      {"short one alone", element("요소를 찾지 못했다: button", std::nullopt), "publish.button"},
      {"in the message", element("요소를 찾지 못했다: #tag-input", std::nullopt),
       "publish.tagInput"},
      {"time-out quoting JSON-escaped",
       timeout(
           R"(Timeout 30000ms exceeded waiting for locator("button[data-testid=\"publishBtn\"]"))"),
       "publish.confirm"},
      {"time-out of a selector the pack lacks", timeout("Timeout 30000ms exceeded waiting for #x"),
       nullptr},
      {"element not found, unknown selector", element("요소를 찾지 못했다: #nothing", "div.x"),
       nullptr},
      {"another code naming a selector",
       [&pack] {
         // The text would match publish.confirm, but the error code is a different one, so the
         // code has to be checked before the text.
         return handle(EngineError("publish.browser_closed", "button.confirm_btn", 500), &pack,
                       "submitting", nullptr);
       },
       nullptr},
      {"another browser failure naming a selector",
       [&pack] {
         // An ElementError is a browser failure but not a time-out, so the selector in its text is
         // not enough.
         return handle(browser::ElementError("button.confirm_btn"), &pack, "submitting", nullptr);
       },
       nullptr},
      {"no pack loaded",
       [] {
         return handle(EngineError(std::string(kElementNotFound), "button.confirm_btn", 500),
                       nullptr, "submitting", nullptr);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto out = c.run();
    // An empty result means the failure was not recognised as a screen change.
    if (!c.key) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, "publish.naver_screen_changed");
    // The failures went in with status 500 or none at all, so 502 shows that a new error is built
    // instead of the old one being passed on.
    EXPECT_EQ(out->status_code, 502);
    EXPECT_EQ(out->message, kMessage);
    EXPECT_EQ(out->detail, std::string("key=") + c.key);
  }
}

}  // namespace
}  // namespace vl::publish::screen_change
