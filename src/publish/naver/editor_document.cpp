#include "publish/naver/editor_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/ids.hpp"

namespace vl::publish::naver::editor_document {

std::string se_id() {
  const std::string h = random_uuid_hex();
  return "SE-" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
         h.substr(16, 4) + "-" + h.substr(20, 12);
}

DisclosureLook DisclosureLook::from_mapping(const Json& group) {
  DisclosureLook look;
  if (!group.is_object()) return look;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto it = group.find(key);
    if (it == group.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (const auto c = text_of("component"); c && (*c == "text" || *c == "quotation")) {
    look.component = *c;
  }
  if (const auto it = group.find("sizeSteps"); it != group.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::floor(v) == v && v >= 0 && v <= 4) look.size_steps = static_cast<int>(v);
  }
  if (const auto c = text_of("sizeCode")) look.size_code = *c;
  if (const auto it = group.find("bold"); it != group.end() && it->is_boolean()) {
    look.bold = it->get<bool>();
  }
  if (const auto c = text_of("color")) look.color = *c;
  if (const auto c = text_of("colorKey"); c && !c->empty()) look.color_key = *c;
  return look;
}

std::string DisclosureLook::size_for(std::string_view body_size) const {
  if (!size_code.empty()) return size_code;
  const auto it = std::find(kSizeSteps.begin(), kSizeSteps.end(), body_size);
  if (it == kSizeSteps.end()) return std::string(body_size);
  const auto at = std::min<std::size_t>(
      static_cast<std::size_t>(it - kSizeSteps.begin()) + static_cast<std::size_t>(size_steps),
      kSizeSteps.size() - 1);
  return std::string(kSizeSteps[at]);
}

Json image_component(const UploadedImage& r, std::string_view align) {
  Json c;
  c["id"] = se_id();
  c["layout"] = "default";
  c["align"] = align;
  c["src"] = r.domain + r.url + "?type=w1";
  c["internalResource"] = true;
  c["represent"] = false;
  c["path"] = r.url;
  c["domain"] = r.domain;
  c["fileSize"] = r.file_size.value_or(0);
  c["width"] = r.width.value_or(0);
  c["height"] = r.height.value_or(0);
  c["widthPercentage"] = 0;
  c["originalWidth"] = r.width.value_or(0);
  c["originalHeight"] = r.height.value_or(0);
  c["fileName"] = r.file_name;
  // The editor expects its own default here; any caption text makes it refuse the document.
  c["caption"] = nullptr;
  c["format"] = "normal";
  c["displayFormat"] = "normal";
  c["imageLoaded"] = true;
  c["contentMode"] = "normal";
  c["origin"] = Json{{"srcFrom", "local"}, {"@ctype", "imageOrigin"}};
  c["ai"] = false;
  c["@ctype"] = "image";
  return c;
}

bool PlaceCard::usable() const {
  return !place_id.empty() && !name.empty() && latitude && longitude && *latitude != 0.0 &&
         *longitude != 0.0;
}

std::string coordinate_text(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

Json place_component(const PlaceCard& card, std::string_view static_map_origin,
                     std::string_view align) {
  const std::string lng = coordinate_text(card.longitude.value_or(0));
  const std::string lat = coordinate_text(card.latitude.value_or(0));
  const std::string thumbnail =
      std::string(static_map_origin) +
      "/static.map/v2/map/staticmap.bin?caller=smarteditor&markers=pos%3A" + lng + "%20" + lat +
      "%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%7Csize%3Amid&w=700&h=315&scale=2&"
      "dataversion=178.43";
  Json place;
  place["placeId"] = card.place_id;
  place["name"] = card.name;
  place["address"] = card.address;
  place["latlng"] = Json{{"latitude", card.latitude.value_or(0)},
                         {"longitude", card.longitude.value_or(0)},
                         {"@ctype", "position"}};
  place["searchType"] = "s";
  place["tel"] = card.tel;
  place["@ctype"] = "place";
  Json c;
  c["id"] = se_id();
  c["layout"] = "default";
  c["align"] = align;
  c["searchEngine"] = "naver";
  c["thumbnail"] = Json{{"src", thumbnail}, {"@ctype", "thumbnail"}};
  c["places"] = Json::array({place});
  c["@ctype"] = "placesMap";
  return c;
}

}  // namespace vl::publish::naver::editor_document
