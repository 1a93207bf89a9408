/*
 * Checks, stores and reads back the owner's registered place. checked() is the gate for both
 * directions: the settings update runs it on what the owner sends, and get() runs it again on what
 * was stored. An update then goes through merged(), which fills gaps from the old place, and
 * save(). save() itself checks nothing, so a caller must have passed the place through checked()
 * first.
 */
#include "settings/my_place.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "contracts/base.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/settings.hpp"
#include "generate/form/sponsor.hpp"
#include "text/space.hpp"

namespace vl::settings::my_place {

namespace {

constexpr log::Logger my_place_log("vellora.settings");

// The empty test is needed because all_of is true for an empty text. The length is not judged
// here.
bool digits_only(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The switch has no default: a new kind of problem needs its own case, or its message stays empty.
EngineError booking_refusal(generate::form::BookingLinkProblem problem) {
  using P = generate::form::BookingLinkProblem;
  std::string message;
  switch (problem) {
    case P::not_web:
      message = "예약 링크는 https:// 로 시작하는 주소여야 합니다.";
      break;
    case P::spaces:
      message = "예약 링크에 띄어쓰기가 있습니다.";
      break;
    case P::unsafe_character:
      message = "예약 링크에 쓸 수 없는 글자가 있습니다 (괄호, 따옴표, < > 같은 기호).";
      break;
  }
  return EngineError("request.invalid", message, 422, "문제 필드: content.myPlace.bookingUrl");
}

}  // namespace

// Works on its own copy, so callers must go on with the returned place, not the one they passed
// in.
contract::MyPlace checked(contract::MyPlace place) {
  if (!digits_only(place.place_id)) {
    throw EngineError("request.invalid", "네이버 플레이스 번호는 숫자 4~20자리입니다.", 422,
                      "문제 필드: content.myPlace.placeId");
  }
  // Trimmed before the check, so blanks around a pasted link are dropped and not refused as
  // spaces.
  place.booking_url = std::string(text::trim(place.booking_url));
  if (const auto problem = generate::form::business::check_booking_url(place.booking_url)) {
    throw booking_refusal(*problem);
  }
  place.booking_url = generate::form::business::with_lower_scheme(place.booking_url);
  return place;
}

std::optional<contract::MyPlace> get(db::Db& db) {
  contract::Json stored;
  try {
    stored = db::repo::settings::get_value(db, kKey);
    if (stored.is_null()) return std::nullopt;
    // The value goes back to text because parse_body takes a request body; a stored place thus
    // meets the same parsing as one sent by the screen.
    return checked(contract::parse_body<contract::MyPlace>(stored.dump()));
  } catch (const contract::ValidationError& e) {
    my_place_log.warning("내 장소를 읽지 못했다", {{"error", exception_type_name(e)}});
  } catch (const EngineError& e) {
    my_place_log.warning("내 장소를 읽지 못했다", {{"error", e.code}});
  } catch (const nlohmann::json::exception& e) {
    // Only a value that no longer fits reads as none: a busy database must not, or an update
    // would merge with nothing and drop the stored position.
    my_place_log.warning("내 장소를 읽지 못했다", {{"error", exception_type_name(e)}});
  }
  return std::nullopt;
}

// Example: the old place is 1234 at latitude 37.5 with a phone; a fresh 1234 with no latitude and
// no phone gets both, and the longitude. A fresh 5678 takes nothing over, nor does a fresh 1234
// that brings its own latitude. Only the latitude is tested, and it stands for the pair.
contract::MyPlace merged(const std::optional<contract::MyPlace>& old, contract::MyPlace fresh) {
  if (!old || old->place_id != fresh.place_id || fresh.latitude) return fresh;
  fresh.latitude = old->latitude;
  fresh.longitude = old->longitude;
  if (fresh.address.empty()) fresh.address = old->address;
  if (fresh.phone.empty()) fresh.phone = old->phone;
  return fresh;
}

void save(db::Db& db, const contract::MyPlace& place) {
  db::repo::settings::set_value(db, kKey, contract::Json::parse(contract::write_body(place)));
}

void forget(db::Db& db) {
  db::repo::settings::delete_key(db, kKey);
}

}  // namespace vl::settings::my_place
