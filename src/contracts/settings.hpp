#pragma once
// Wire models of provider keys and model routing. A key travels only in SetProviderKeysRequest;
// no response carries one.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/model.hpp"

namespace vl::contract {

struct SetProviderKeysRequest {
  std::map<std::string, std::string> keys;
  VL_CONTRACT(SetProviderKeysRequest);
};

struct SetProviderKeysResponse {
  std::vector<std::string> configured_providers;
  VL_CONTRACT(SetProviderKeysResponse);
};

// No key value: the test uses the key already injected, so a key has one way in only.
struct TestProviderKeyRequest {
  std::string provider;
  VL_CONTRACT(TestProviderKeyRequest);
};

struct TestProviderKeyResponse {
  std::string provider;
  bool ok = false;
  std::optional<std::string> model;
  std::optional<std::string> message;
  std::optional<std::string> error_code;
  double cost_usd = 0.0;
  VL_CONTRACT(TestProviderKeyResponse);
};

}  // namespace vl::contract
