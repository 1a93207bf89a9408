#include "publish/naver_urls.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "core/config.hpp"

namespace vl::publish::naver {

namespace {

std::string origin_of(std::string_view origin) {
  std::string out(origin);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string id_part(std::string_view value, const char* what) {
  if (value.empty()) throw std::invalid_argument(std::string(what) + " is empty");
  return percent_encode(value);
}

std::string coordinate(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("coordinate is not finite");
  // Shortest text that reads back as the same double, never in exponent form.
  std::string out = fmt::format("{}", v);
  if (out.find_first_of("eE") != std::string::npos) {
    out = fmt::format("{:.17f}", v);
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool on_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

Origins Origins::from(const Settings& s) {
  return {origin_of(s.blog_origin),  origin_of(s.mobile_blog_origin),
          origin_of(s.login_origin), origin_of(s.place_origin),
          origin_of(s.map_origin),   origin_of(s.static_map_origin)};
}

std::string login_url(const Origins& o) {
  return o.login + "/nidlogin.login";
}

std::string my_blog_url(const Origins& o) {
  return o.blog + "/MyBlog.naver";
}

std::string write_url(const Origins& o, std::string_view blog_id) {
  return o.blog + "/" + id_part(blog_id, "blog id") + "?Redirect=Write";
}

std::string draft_write_url(const Origins& o, std::string_view blog_id) {
  return o.blog + "/" + id_part(blog_id, "blog id") + "/postwrite";
}

std::string blog_home_url(const Origins& o, std::string_view blog_id) {
  return o.blog + "/" + id_part(blog_id, "blog id");
}

std::string post_url(const Origins& o, std::string_view blog_id, std::string_view log_no) {
  return o.blog + "/" + id_part(blog_id, "blog id") + "/" + id_part(log_no, "post number");
}

std::string temp_post_list_url(const Origins& o, std::string_view blog_id) {
  return o.blog + "/TempPostList.naver?blogId=" + id_part(blog_id, "blog id") +
         "&editorVersion=4&onlyCount=false";
}

std::string temp_post_read_url(const Origins& o, std::string_view blog_id,
                               std::string_view log_no) {
  return o.blog + "/RabbitTempPostRead.naver?blogId=" + id_part(blog_id, "blog id") +
         "&logNo=" + id_part(log_no, "post number");
}

std::string static_map_url(const Origins& o, double longitude, double latitude) {
  const std::string markers = "pos%3A" + coordinate(longitude) + "%20" + coordinate(latitude) +
                              "%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%7Csize%3Amid";
  return o.static_map + "/static.map/v2/map/staticmap.bin?caller=smarteditor&markers=" + markers +
         "&w=700&h=315&scale=2&dataversion=178.43";
}

}  // namespace vl::publish::naver
