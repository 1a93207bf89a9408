#pragma once
// The one exception type for failures the owner should see.
#include <optional>
#include <stdexcept>
#include <string>

namespace vl {

struct EngineError : std::runtime_error {
  std::string code;
  std::string message;
  int status_code = 400;
  std::optional<std::string> detail;

  EngineError(std::string code_, std::string message_, int status = 400,
              std::optional<std::string> detail_ = std::nullopt)
      : std::runtime_error(code_),
        code(std::move(code_)),
        message(std::move(message_)),
        status_code(status),
        detail(std::move(detail_)) {}
};

// Type name of an exception for logs and diagnostic details ("std::runtime_error").
std::string exception_type_name(const std::exception& e);
// "Type: message" cut to `limit` code points, the diagnostic form used by the self-check.
std::string describe_exception(const std::exception& e, std::size_t limit = 200);

}  // namespace vl
