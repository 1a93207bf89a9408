#pragma once
// Wire models of provider keys and model routing. A key travels only in SetProviderKeysRequest;
// no response carries one.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/base.hpp"

namespace vl::contract {

struct SetProviderKeysRequest {
  std::map<std::string, std::string> keys;
  VL_CONTRACT(SetProviderKeysRequest, VL_FIELD(keys).max_len(1000));
};

struct SetProviderKeysResponse {
  std::vector<std::string> configured_providers;
  VL_CONTRACT(SetProviderKeysResponse, VL_FIELD(configured_providers));
};

// No key value: the test uses the key already injected, so a key has one way in only.
struct TestProviderKeyRequest {
  std::string provider;
  VL_CONTRACT(TestProviderKeyRequest, VL_FIELD(provider).max_len(100));
};

struct TestProviderKeyResponse {
  std::string provider;
  bool ok = false;
  std::optional<std::string> model;
  std::optional<std::string> message;
  std::optional<std::string> error_code;
  double cost_usd = 0.0;
  VL_CONTRACT(TestProviderKeyResponse, VL_FIELD(provider), VL_FIELD(ok), VL_FIELD(model),
              VL_FIELD(message), VL_FIELD(error_code), VL_FIELD(cost_usd).optional());
};

struct ModelSettings {
  std::string outline;
  std::string writing;
  std::string vision;
  std::string embedding;
  VL_CONTRACT(ModelSettings, VL_FIELD(outline), VL_FIELD(writing), VL_FIELD(vision),
              VL_FIELD(embedding));
};

struct ModelSettingsPatch {
  std::optional<std::string> outline;
  std::optional<std::string> writing;
  std::optional<std::string> vision;
  std::optional<std::string> embedding;
  VL_CONTRACT(ModelSettingsPatch, VL_FIELD(outline).max_len(200), VL_FIELD(writing).max_len(200),
              VL_FIELD(vision).max_len(200), VL_FIELD(embedding).max_len(200));
};

}  // namespace vl::contract
