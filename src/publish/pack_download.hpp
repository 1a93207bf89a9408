#pragma once
// One HTTPS GET from the release server: https only, redirects never followed, a time-out on the
// whole exchange and a byte cap applied while the body arrives. For the selector updates and the
// operator notices alone.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/enum_text.hpp"

namespace vl::publish::download {

struct Options {
  std::chrono::milliseconds timeout{8000};
  std::size_t max_bytes = 1u << 20;
  // Tests only: the one CA that signs a loopback server's certificate. Empty in the engine,
  // which verifies peers against the system's store.
  std::filesystem::path ca_file;
};

enum class Failure { none, unavailable, connection, timeout, redirect, status, too_large };

struct Result {
  Failure failure = Failure::none;
  int status = 0;
  std::string body;  // whole only when failure is none
};

Result get(const std::string& url, const Options& options);

}  // namespace vl::publish::download

VL_ENUM_TEXT(vl::publish::download::Failure, {vl::publish::download::Failure::none, "none"},
             {vl::publish::download::Failure::unavailable, "unavailable"},
             {vl::publish::download::Failure::connection, "connection"},
             {vl::publish::download::Failure::timeout, "timeout"},
             {vl::publish::download::Failure::redirect, "redirect"},
             {vl::publish::download::Failure::status, "status"},
             {vl::publish::download::Failure::too_large, "too_large"});
