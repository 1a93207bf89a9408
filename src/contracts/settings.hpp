#pragma once
// Wire models of the owner's settings, provider keys and model routing. A key travels only in
// SetProviderKeysRequest; no response carries one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/model.hpp"
#include "core/enum_text.hpp"
#include "db/values.hpp"

namespace vl::contract {

// The initial answer to "어떤 글인가요?" on the new-post screen.
enum class DefaultSource { auto_, place, memo };
enum class GeminiPlan { free, paid };

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::DefaultSource, {vl::contract::DefaultSource::auto_, "auto"},
             {vl::contract::DefaultSource::place, "place"},
             {vl::contract::DefaultSource::memo, "memo"});
VL_ENUM_TEXT(vl::contract::GeminiPlan, {vl::contract::GeminiPlan::free, "free"},
             {vl::contract::GeminiPlan::paid, "paid"});

namespace vl::contract {

// The owner's own business on the map, for the business card of posts without a place.
struct MyPlace {
  std::string place_id;
  std::string name;
  std::string hint;
  std::string keyword;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::string address;
  std::string phone;
  std::string booking_url;
  VL_CONTRACT(MyPlace);
};

struct ModelSettings {
  std::string outline;
  std::string writing;
  std::string vision;
  std::string embedding;
  VL_CONTRACT(ModelSettings);
};

struct ContentSettings {
  std::int64_t target_chars = 0;
  std::int64_t max_photos = 0;
  std::int64_t learned_chars = 0;   // 0: not measured
  std::int64_t learned_photos = 0;  // 0: not measured
  DefaultSource default_source = DefaultSource::auto_;
  std::optional<MyPlace> my_place;
  bool learned_business_ending = false;
  VL_CONTRACT(ContentSettings);
};

struct PublishSettings {
  std::int64_t daily_limit = 0;
  std::int64_t min_interval_seconds = 0;
  db::PostVisibility default_visibility = db::PostVisibility::private_;
  VL_CONTRACT(PublishSettings);
};

struct BillingSettings {
  GeminiPlan gemini = GeminiPlan::free;
  VL_CONTRACT(BillingSettings);
};

struct Settings {
  std::string default_profile_id;
  ModelSettings models;
  ContentSettings content;
  PublishSettings publish;
  BillingSettings billing;
  std::string data_dir;
  std::string blogs_dir;
  std::vector<std::string> configured_providers;  // names only
  bool share_usage = true;
  VL_CONTRACT(Settings);
};

struct ModelSettingsPatch {
  std::optional<std::string> outline;
  std::optional<std::string> writing;
  std::optional<std::string> vision;
  std::optional<std::string> embedding;
  VL_CONTRACT(ModelSettingsPatch);
};

struct ContentSettingsPatch {
  std::optional<std::int64_t> target_chars;
  std::optional<std::int64_t> max_photos;
  std::optional<DefaultSource> default_source;
  std::optional<MyPlace> my_place;
  bool forget_my_place = false;
  VL_CONTRACT(ContentSettingsPatch);
};

struct PublishSettingsPatch {
  std::optional<std::int64_t> daily_limit;
  std::optional<std::int64_t> min_interval_seconds;
  std::optional<db::PostVisibility> default_visibility;
  VL_CONTRACT(PublishSettingsPatch);
};

struct BillingSettingsPatch {
  std::optional<GeminiPlan> gemini;
  VL_CONTRACT(BillingSettingsPatch);
};

// Only the members sent are applied.
struct UpdateSettingsRequest {
  std::optional<std::string> default_profile_id;
  std::optional<ModelSettingsPatch> models;
  std::optional<ContentSettingsPatch> content;
  std::optional<PublishSettingsPatch> publish;
  std::optional<BillingSettingsPatch> billing;
  std::optional<std::string> blogs_dir;
  std::optional<bool> share_usage;
  VL_CONTRACT(UpdateSettingsRequest);
};

struct UsageQuery {
  std::int64_t since_days = 30;
  VL_CONTRACT(UsageQuery);
};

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
