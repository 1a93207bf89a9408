#pragma once
// Wire models of the owner's blog session and of the browser's writing slot.
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/health.hpp"
#include "contracts/model.hpp"

namespace vl::contract {

enum class NaverSessionState { unknown, logging_in, logged_out, logged_in, expired };

struct PublishQuota {
  std::int64_t used_today = 0;
  std::int64_t daily_limit = 0;
  bool enforced = true;  // the quota cannot be switched off
  VL_CONTRACT(PublishQuota);
};

struct NaverSessionStatus {
  NaverSessionState state = NaverSessionState::unknown;
  std::optional<std::string> blog_id;
  std::optional<std::string> expires_at;
  std::string checked_at;
  PublishQuota quota;
  std::optional<ApiError> login_error;  // why the last background login failed
  VL_CONTRACT(NaverSessionStatus);
};

// Never carries a credential: the owner types those into the browser window alone.
struct OpenLoginResponse {
  NaverSessionState state = NaverSessionState::unknown;
  std::optional<std::string> blog_id;
  VL_CONTRACT(OpenLoginResponse);
};

// Screen coordinates in device-independent pixels, computed by the shell.
struct BrowserStageRequest {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  VL_CONTRACT(BrowserStageRequest);
};

struct SessionStatusQuery {
  bool check = false;
  VL_CONTRACT(SessionStatusQuery);
};

struct LoginQuery {
  bool wait = true;
  VL_CONTRACT(LoginQuery);
};

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::NaverSessionState, {vl::contract::NaverSessionState::unknown, "unknown"},
             {vl::contract::NaverSessionState::logging_in, "logging_in"},
             {vl::contract::NaverSessionState::logged_out, "logged_out"},
             {vl::contract::NaverSessionState::logged_in, "logged_in"},
             {vl::contract::NaverSessionState::expired, "expired"});
