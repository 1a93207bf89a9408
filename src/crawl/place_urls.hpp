#pragma once
// Place ids and the place URL templates of the "naver_place" pack.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl::publish {
class SelectorPack;
}

namespace vl::crawl {

// The configured place and map origins, each without a trailing "/".
struct PlaceOrigins {
  std::string place;
  std::string map;
  static PlaceOrigins configured();
};

// 4 to 20 ASCII digits: the only ids that reach an address or a state key.
bool valid_place_id(std::string_view id);

// The id of the first path segment of lower-case letters followed by "/" and 4 or more digits;
// "" when there is none or the digits are not a valid id.
std::string place_id_of(std::string_view href);

// Every "{name}" with a given value is replaced in one pass, so a value that itself holds a
// placeholder is never filled again; unknown placeholders stay as they are.
std::string fill(std::string_view tmpl,
                 const std::map<std::string, std::string, std::less<>>& values);

// The template under `key`, then each string of `key` + "More", filled with the values and the
// origins ("placeOrigin", "mapOrigin"). A filled address that leaves the place and map origins is
// dropped: a downloaded pack must not send the browser anywhere else. A missing `key` throws the
// pack's SelectorError.
std::vector<std::string> urls(const publish::SelectorPack& pack, std::string_view key,
                              const std::map<std::string, std::string, std::less<>>& values,
                              const PlaceOrigins& origins);

// The search query as it goes into a template: white space collapsed, then every byte but the
// unreserved characters percent-encoded ("/" included).
std::string encoded_query(std::string_view query);

// An address without its query string or fragment, for logs.
std::string without_query(std::string_view url);

}  // namespace vl::crawl
