/*
 * Gives the settings models their wire fields and input limits. Small models stand ahead of the
 * ones that hold them, so Settings and UpdateSettingsRequest close their groups. Each group of
 * settings has a full model for reading and a patch model whose members can be left unset.
 */
#include "contracts/settings.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

// Latitude and longitude are separate std::optional members, each with its own range; these limits
// do not tie one to the other.
VL_CONTRACT_DEFINE(MyPlace, VL_FIELD(place_id).min_len(4).max_len(20),
                   VL_FIELD(name).min_len(1).max_len(100), VL_FIELD(hint).max_len(200).optional(),
                   VL_FIELD(keyword).max_len(100).optional(),
                   VL_FIELD(latitude).minimum(-90).maximum(90),
                   VL_FIELD(longitude).minimum(-180).maximum(180),
                   VL_FIELD(address).max_len(200).optional(),
                   VL_FIELD(phone).max_len(40).optional(),
                   VL_FIELD(booking_url).max_len(500).optional());
VL_CONTRACT_DEFINE(ModelSettings, VL_FIELD(outline), VL_FIELD(writing), VL_FIELD(vision),
                   VL_FIELD(embedding));
// The three learned_ fields have no counterpart in ContentSettingsPatch, so an update request has
// no member to set them with.
VL_CONTRACT_DEFINE(ContentSettings, VL_FIELD(target_chars), VL_FIELD(max_photos),
                   VL_FIELD(learned_chars), VL_FIELD(learned_photos), VL_FIELD(default_source),
                   VL_FIELD(my_place), VL_FIELD(learned_business_ending));
VL_CONTRACT_DEFINE(PublishSettings, VL_FIELD(daily_limit), VL_FIELD(min_interval_seconds),
                   VL_FIELD(default_visibility));
VL_CONTRACT_DEFINE(BillingSettings, VL_FIELD(gemini));
VL_CONTRACT_DEFINE(Settings, VL_FIELD(default_profile_id), VL_FIELD(models), VL_FIELD(content),
                   VL_FIELD(publish), VL_FIELD(billing), VL_FIELD(data_dir), VL_FIELD(blogs_dir),
                   VL_FIELD(configured_providers), VL_FIELD(share_usage));
// There is no min_len, so an empty string passes these limits and stays distinct from a member
// that was not sent.
VL_CONTRACT_DEFINE(ModelSettingsPatch, VL_FIELD(outline).max_len(100),
                   VL_FIELD(writing).max_len(100), VL_FIELD(vision).max_len(100),
                   VL_FIELD(embedding).max_len(100));
// An unset my_place means "leave it as it is", so removing the stored place needs a signal of its
// own, forget_my_place.
VL_CONTRACT_DEFINE(ContentSettingsPatch, VL_FIELD(target_chars), VL_FIELD(max_photos),
                   VL_FIELD(default_source), VL_FIELD(my_place),
                   VL_FIELD(forget_my_place).optional());
VL_CONTRACT_DEFINE(PublishSettingsPatch, VL_FIELD(daily_limit), VL_FIELD(min_interval_seconds),
                   VL_FIELD(default_visibility));
VL_CONTRACT_DEFINE(BillingSettingsPatch, VL_FIELD(gemini));
VL_CONTRACT_DEFINE(UpdateSettingsRequest, VL_FIELD(default_profile_id).max_len(100),
                   VL_FIELD(models), VL_FIELD(content), VL_FIELD(publish), VL_FIELD(billing),
                   VL_FIELD(blogs_dir).max_len(1000), VL_FIELD(share_usage));
// The struct's default of 30 days lies inside the range; 0 and 3651 fall outside it.
VL_CONTRACT_DEFINE(UsageQuery, VL_FIELD(since_days).minimum(1).maximum(3650).optional());

VL_CONTRACT_DEFINE(SetProviderKeysRequest, VL_FIELD(keys).max_len(1000));
VL_CONTRACT_DEFINE(SetProviderKeysResponse, VL_FIELD(configured_providers));
VL_CONTRACT_DEFINE(TestProviderKeyRequest, VL_FIELD(provider).max_len(100));
VL_CONTRACT_DEFINE(TestProviderKeyResponse, VL_FIELD(provider), VL_FIELD(ok), VL_FIELD(model),
                   VL_FIELD(message), VL_FIELD(error_code), VL_FIELD(cost_usd).optional());

}  // namespace vl::contract
