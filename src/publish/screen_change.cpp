/*
 * Turns a failed element lookup or browser time-out into the screen-change error when its text
 * holds a selector of the pack in use. The handler picks the text to search, the key lookup finds
 * the selector in it, and a hit also reopens the pack refresh for the next publish.
 */
#include "publish/screen_change.hpp"

#include <string>

#include "browser/errors.hpp"
#include "core/log.hpp"
#include "publish/selector_fetch.hpp"
#include "publish/selector_pack.hpp"

namespace vl::publish::screen_change {

namespace {

constexpr log::Logger screen_change_log("vellora.publish.screen");

// `a[title="x"]` becomes `a[title=\"x\"]`, the form it has inside a quoted JSON string.
std::string json_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (const char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> named_key(const SelectorPack& pack, std::string_view text) {
  std::optional<std::string> best;
  std::size_t best_length = 0;
  for (const auto& [key, selector] : pack.selectors()) {
    for (const auto& candidate : selector.candidates()) {
      // Skips candidates that could not win; on equal length the first key found stays.
      if (candidate.size() <= best_length) continue;
      if (text.find(candidate) != std::string_view::npos ||
          text.find(json_escaped(candidate)) != std::string_view::npos) {
        best = key;
        best_length = candidate.size();
      }
    }
  }
  return best;
}

std::optional<EngineError> handle(const std::exception& error, const SelectorPack* pack,
                                  std::string_view step, SelectorPacks* updates) {
  if (!pack) return std::nullopt;
  std::string searched;
  if (const auto* engine = dynamic_cast<const EngineError*>(&error)) {
    if (engine->code != kElementNotFound) return std::nullopt;
    // Either part may hold the selector, so both are searched.
    searched = engine->message + "\n" + engine->detail.value_or("");
  } else if (dynamic_cast<const browser::TimeoutError*>(&error)) {
    searched = error.what();
  } else {
    // Other kinds of error are left to the caller unchanged.
    return std::nullopt;
  }
  const auto key = named_key(*pack, searched);
  if (!key) return std::nullopt;
  // Logged here because the returned error carries the key but not the step or pack version.
  screen_change_log.warning("네이버 화면이 바뀐 것 같다 — 지도의 자리를 못 찾았다",
                            {{"key", *key}, {"step", step}, {"pack_version", pack->version()}});
  if (updates) updates->forget_refresh();
  return EngineError(std::string(kCode), std::string(kMessage), kStatus, "key=" + *key);
}

}  // namespace vl::publish::screen_change
