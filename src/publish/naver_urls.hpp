#pragma once
// Addresses on the blog service, built on the configured origins. Owner values (blog id, post
// number) are percent-encoded whole, "/" included, so no value can change an address's path.
#include <string>
#include <string_view>

namespace vl {
struct Settings;
}

namespace vl::publish::naver {

// Every byte but the unreserved characters A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), UTF-8.
std::string percent_encode(std::string_view text);

// Whether the address is on the origin: the origin itself, or followed by "/", "?" or "#", so
// that neither a longer host nor user information can pass for it. An empty origin holds nothing.
bool on_origin(std::string_view url, std::string_view origin);

// The six origins, each without a trailing "/".
struct Origins {
  std::string blog;
  std::string mobile_blog;
  std::string login;
  std::string place;
  std::string map;
  std::string static_map;

  static Origins from(const Settings& s);
};

// Builders refuse an empty id with std::invalid_argument: it would name another page.
std::string login_url(const Origins& o);
std::string my_blog_url(const Origins& o);
std::string write_url(const Origins& o, std::string_view blog_id);
std::string draft_write_url(const Origins& o, std::string_view blog_id);
std::string blog_home_url(const Origins& o, std::string_view blog_id);
std::string post_url(const Origins& o, std::string_view blog_id, std::string_view log_no);
std::string temp_post_list_url(const Origins& o, std::string_view blog_id);
std::string temp_post_read_url(const Origins& o, std::string_view blog_id, std::string_view log_no);
// The map card image; coordinates in their shortest decimal form, longitude first. Throws
// std::invalid_argument for a coordinate that is not finite.
std::string static_map_url(const Origins& o, double longitude, double latitude);

}  // namespace vl::publish::naver
