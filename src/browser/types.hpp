#pragma once
// Small value types shared by the browser layer's public headers.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/enum_text.hpp"

namespace vl::browser {

using Json = nlohmann::json;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kDefaultTimeout{30000};

struct Viewport {
  int width = 1440;
  int height = 900;
};

// Emulation every page gets before its first script runs.
struct PageOptions {
  std::optional<Viewport> viewport = Viewport{};
  std::string locale = "ko-KR";
  std::string timezone = "Asia/Seoul";
};

enum class WaitUntil { commit, dom_content_loaded, load };
enum class ElementState { attached, detached, visible, hidden };
enum class WindowState { normal, minimized, maximized, fullscreen };

struct WindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  WindowState state = WindowState::normal;
};

// A cookie as the engine may know it: never its value.
struct Cookie {
  std::string name;
  std::string domain;
  std::string path;
  double expires = -1;  // seconds since the epoch; -1 for a session cookie
  bool session = true;
  bool secure = false;
  bool http_only = false;
};

struct Dialog {
  std::string type;  // alert, confirm, prompt, beforeunload
  std::string message;
  bool accepted = false;
};

struct NavigationResult {
  std::string url;  // where the frame ended up, after redirects
  int status = 0;   // of the main document; 0 when there was no HTTP answer
};

struct RequestRecord {
  enum class State { pending, finished, failed };
  std::string key;  // opaque; identifies the request for response_body
  std::string url;
  std::string method;
  std::string resource_type;
  int status = 0;  // 0 until a response arrived
  State state = State::pending;
  std::string error;  // for failed requests
};

struct FetchResult {
  int status = 0;
  std::string url;
  std::string content_type;
  std::string body;  // bytes as received
};

}  // namespace vl::browser

// The browser's own names: lifecycle events and window states.
VL_ENUM_TEXT(vl::browser::WaitUntil, {vl::browser::WaitUntil::commit, "commit"},
             {vl::browser::WaitUntil::dom_content_loaded, "DOMContentLoaded"},
             {vl::browser::WaitUntil::load, "load"});
VL_ENUM_TEXT(vl::browser::ElementState, {vl::browser::ElementState::attached, "attached"},
             {vl::browser::ElementState::detached, "detached"},
             {vl::browser::ElementState::visible, "visible"},
             {vl::browser::ElementState::hidden, "hidden"});
VL_ENUM_TEXT(vl::browser::WindowState, {vl::browser::WindowState::normal, "normal"},
             {vl::browser::WindowState::minimized, "minimized"},
             {vl::browser::WindowState::maximized, "maximized"},
             {vl::browser::WindowState::fullscreen, "fullscreen"});
