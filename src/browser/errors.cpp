/*
 * Composes the message texts of the errors that have their own constructors, and keeps the crash
 * reason or the refused method as fields, so that callers need not search the text.
 */
#include "browser/errors.hpp"

namespace vl::browser {

BrowserClosedError::BrowserClosedError()
    : BrowserError("Browser has been closed (connection closed)") {}

TargetClosedError::TargetClosedError(Reason r)
    : BrowserError(r == Reason::crashed
                       ? "Target page, context or browser has been closed (target crashed)"
                       : "Target page, context or browser has been closed"),
      reason(r) {}

ProtocolError::ProtocolError(const std::string& method_, const std::string& message)
    : BrowserError("Protocol error (" + method_ + "): " + message),
      method(method_),
      protocol_message(message) {}

}  // namespace vl::browser
