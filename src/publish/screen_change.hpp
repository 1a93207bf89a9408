#pragma once
// A failure caused by a changed blog screen, told to the owner in plain words: an element the
// pack names was not found, so the pack is out of date, not the owner's blog or connection.
#include <exception>
#include <optional>
#include <string_view>

#include "core/errors.hpp"

namespace vl::publish {

class SelectorPack;
class SelectorPacks;

namespace screen_change {

inline constexpr std::string_view kCode = "publish.naver_screen_changed";
inline constexpr int kStatus = 502;
inline constexpr std::string_view kMessage =
    "네이버 글쓰기 화면이 바뀌어 지금은 글을 올릴 수 없습니다. 다시 시도해도 같으면 문의처(설정 "
    "> 관리 > 문의)로 알려 주세요 — 저희가 고치면 따로 하실 일 없이 다시 올릴 수 있습니다.";
// The code our own element lookups fail with; its message and detail name the selector.
inline constexpr std::string_view kElementNotFound = "publish.element_not_found";

// The pack key whose selector `text` names; of several, the longest selector (the most specific:
// "button.confirm" also holds "button"). Each candidate is looked for as it is and as the browser
// layer quotes it in JSON (quotes and backslashes escaped).
std::optional<std::string> named_key(const SelectorPack& pack, std::string_view text);

// The screen-change error (detail "key=" and the key) for an element-not-found failure or a
// browser time-out that names one of the pack's selectors; nothing for anything else, and
// nothing without a pack. On a hit the next publish checks for new packs whatever the interval,
// so a retry after the fix uses the fixed pack.
std::optional<EngineError> handle(const std::exception& error, const SelectorPack* pack,
                                  std::string_view step, SelectorPacks* updates);

}  // namespace screen_change
}  // namespace vl::publish
