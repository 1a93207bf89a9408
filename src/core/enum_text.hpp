#pragma once
// Value lists as enums with their exact wire/database texts declared once.
//
//   enum class Level { info, warn };
//   VL_ENUM_TEXT(Level, {Level::info, "info"}, {Level::warn, "warn"});
//
// to_text/from_text and the contract layer (parsing, writing, schema) all read that one table.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vl {

template <class E>
struct EnumText;  // specialised by VL_ENUM_TEXT

template <class E>
concept TextEnum = requires {
  EnumText<E>::values;
};

template <TextEnum E>
constexpr std::string_view to_text(E value) {
  for (const auto& [v, text] : EnumText<E>::values) {
    if (v == value) return text;
  }
  throw std::logic_error("enum value without text");
}

template <TextEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
  for (const auto& [v, t] : EnumText<E>::values) {
    if (t == text) return v;
  }
  return std::nullopt;
}

}  // namespace vl

#define VL_ENUM_TEXT(E, ...)                                                                     \
  template <>                                                                                    \
  struct vl::EnumText<E> {                                                                       \
    static constexpr auto values = std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__}); \
    static constexpr std::string_view name = #E;                                                 \
  }
