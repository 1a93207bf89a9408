#pragma once
// Failures of the browser layer, told apart by type: a dead browser (BrowserClosedError) from a
// dead page (TargetClosedError) and both from everything else. Messages are for people; the only
// text ever searched is what the browser itself put in a ProtocolError.
#include <stdexcept>
#include <string>

namespace vl::browser {

struct BrowserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The browser could not be started (no executable, exited at once, never answered).
struct LaunchError : BrowserError {
  using BrowserError::BrowserError;
};

// The browser process is gone or its pipe closed: nothing can be done with it any more.
struct BrowserClosedError : BrowserError {
  BrowserClosedError();
};

// One page (or frame target) is gone: closed, detached or crashed; the browser may still be up.
struct TargetClosedError : BrowserError {
  enum class Reason { closed, crashed };
  explicit TargetClosedError(Reason reason = Reason::closed);
  Reason reason;
};

// A wait ran out. The message names what was waited for, quoting the selector or method.
struct TimeoutError : BrowserError {
  using BrowserError::BrowserError;
};

// The browser refused a protocol command.
struct ProtocolError : BrowserError {
  ProtocolError(const std::string& method, const std::string& message);
  std::string method;
  std::string protocol_message;
};

// A script thrown inside the page; the message is the page's error text.
struct EvaluationError : BrowserError {
  using BrowserError::BrowserError;
};

// The document a script ran in went away (navigation); the script may not have run.
struct ContextLostError : EvaluationError {
  using EvaluationError::EvaluationError;
};

// A navigation the browser gave up on (for example net::ERR_NAME_NOT_RESOLVED).
struct NavigationError : BrowserError {
  using BrowserError::BrowserError;
};

// A selector the page cannot parse, or an action that does not fit the element.
struct ElementError : BrowserError {
  using BrowserError::BrowserError;
};

}  // namespace vl::browser
