/*
 * Checks how a fresh place is combined with the stored one. A helper builds places that differ in
 * id, latitude, address and phone, and a table feeds pairs of them to merged. Stored details fill
 * the gaps for a matching id and are dropped for another one.
 */
#include "settings/my_place.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vl::settings::my_place {
namespace {

contract::MyPlace place(std::string id, std::optional<double> lat, std::string address,
                        std::string phone) {
  contract::MyPlace p;
  p.place_id = std::move(id);
  p.name = "카페 온실";
  p.latitude = lat;
  // Longitude is present exactly when latitude is, so one argument decides whether a place is
  // located.
  p.longitude = lat ? std::optional<double>(127.0) : std::nullopt;
  p.address = std::move(address);
  p.phone = std::move(phone);
  return p;
}

TEST(MyPlace, MergingKeepsWhatOnlyTheSamePlaceCanKeep) {
  const auto stored = place("1234", 37.5, "서울 성동구", "02-1");
  struct Case {
    const char* label;
    std::optional<contract::MyPlace> old;
    contract::MyPlace fresh;
    std::optional<double> lat;
    const char* address;
    const char* phone;
  };
  // A fresh place with its own latitude and address takes nothing over: "located again" ends with
  // an empty phone although 02-1 is stored.
  const Case cases[] = {
      {"nothing stored", std::nullopt, place("1234", std::nullopt, "", ""), std::nullopt, "", ""},
      {"same place, only a new link", stored, place("1234", std::nullopt, "", ""), 37.5,
       "서울 성동구", "02-1"},
      {"same place, a new phone", stored, place("1234", std::nullopt, "", "02-2"), 37.5,
       "서울 성동구", "02-2"},
      {"same place, located again", stored, place("1234", 35.1, "부산", ""), 35.1, "부산", ""},
      {"another place", stored, place("5678", std::nullopt, "", ""), std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto m = merged(c.old, c.fresh);
    EXPECT_EQ(m.latitude, c.lat);
    EXPECT_EQ(m.longitude.has_value(), c.lat.has_value());
    EXPECT_EQ(m.address, c.address);
    EXPECT_EQ(m.phone, c.phone);
  }
}

}  // namespace
}  // namespace vl::settings::my_place
