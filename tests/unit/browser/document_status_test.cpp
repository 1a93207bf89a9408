// The HTTP status of a page's documents, as the core keeps it from the browser's events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "browser/core.hpp"

namespace vl::browser::detail {
namespace {

// One page (target "P", session "S") with a frame "F" inside it, fed the events a browser sends;
// no browser runs.
class PageEvents {
 public:
  PageEvents() : core_(LaunchOptions{}) {
    send("", "Target.attachedToTarget",
         {{"sessionId", "S"},
          {"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", "about:blank"}}}});
    send("S", "Page.frameAttached", {{"frameId", "F"}, {"parentFrameId", "P"}});
  }

  // A document of `frame` is answered, then committed, as the browser reports a navigation.
  void navigate(const std::string& frame, const std::string& loader, int status) {
    send("S", "Network.responseReceived",
         {{"requestId", loader},
          {"loaderId", loader},
          {"frameId", frame},
          {"type", "Document"},
          {"response", {{"url", "http://site.test/" + loader}, {"status", status}}}});
    send("S", "Page.frameNavigated",
         {{"frame", {{"id", frame}, {"loaderId", loader}, {"url", "http://site.test/" + loader}}}});
  }

  std::optional<int> status(const std::string& loader) const {
    return core_.document_status("P", loader);
  }

 private:
  void send(const std::string& session, const std::string& method, json params) {
    core_.on_event(session, method, params);
  }

  Core core_;
};

TEST(DocumentStatus, ThePagesCurrentDocumentIsNeverForgotten) {
  PageEvents page;
  // Its loader id sorts before every later one.
  page.navigate("P", "0000-current", 201);
  // A frame inside keeps loading documents (an advertisement reloading itself).
  for (int i = 10; i < 60; ++i) page.navigate("F", "frame-doc-" + std::to_string(i), 200);
  EXPECT_EQ(page.status("0000-current"), 201);
}

TEST(DocumentStatus, EveryNavigationAnswersItsOwnStatusLongAfterTheFirst) {
  PageEvents page;
  // Each new loader id sorts before all earlier ones.
  for (int i = 0; i < 50; ++i) {
    const std::string loader = "doc-" + std::to_string(900 - i);
    const int status = i % 2 == 0 ? 200 : 404;
    page.navigate("P", loader, status);
    SCOPED_TRACE("navigation " + std::to_string(i + 1));
    EXPECT_EQ(page.status(loader), status);
  }
}

TEST(DocumentStatus, TheOldestRecordedGoFirst) {
  PageEvents page;
  page.navigate("P", "zzzz-first", 200);
  for (int i = 10; i < 42; ++i) page.navigate("P", "doc-" + std::to_string(i), 200);
  EXPECT_EQ(page.status("zzzz-first"), std::nullopt) << "33 recorded: the oldest is let go";
  EXPECT_EQ(page.status("doc-10"), 200);
  EXPECT_EQ(page.status("doc-41"), 200);
}

}  // namespace
}  // namespace vl::browser::detail
