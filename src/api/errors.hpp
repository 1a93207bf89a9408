#pragma once
#include <exception>

#include "api/router.hpp"

namespace vl::api {

inline constexpr const char* kInvalidRequestMessage = "요청 형식이 계약과 맞지 않는다.";
inline constexpr const char* kInternalMessage =
    "프로그램 안에서 문제가 생겼습니다. 다시 시도해 주세요.";

// The one place where failures become ApiError bodies.
Response error_response(std::exception_ptr error);
Response error_body(int status, const std::string& code, const std::string& message,
                    const std::optional<std::string>& detail);
// Reason phrase of a status for framework errors ("Not Found").
std::string status_text(int status);

}  // namespace vl::api
