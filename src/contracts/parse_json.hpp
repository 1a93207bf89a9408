#pragma once
// Reads untrusted JSON text (request bodies) into the insertion-ordered Json of the contract
// layer in time linear in its size. The library's own reader inserts each member of an object by
// searching the members before it, so a body of many keys costs the square of their number.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/model.hpp"

namespace vl::contract {

// Deeper nesting than any wire model needs; it also bounds the recursion of later readers
// (copies, dumps, the contract readers themselves).
inline constexpr std::size_t kMaxJsonDepth = 64;

// Absent when the text is not one JSON value (trailing text, comments, invalid UTF-8, numbers
// beyond double are refused as the library refuses them) or nests deeper than kMaxJsonDepth.
// A key repeated within one object keeps its first position and takes its last value, as the
// library's own reader does.
std::optional<Json> parse_json(std::string_view text);

// The reader's own words for why `text` is not one JSON value ("nesting deeper than …" when only
// the depth limit refused it). Every value is discarded as it is read, so a hostile text costs
// time linear in its length.
std::string json_error_reason(std::string_view text);

// A JSON integer, or a float without a fraction; anything else (strings, booleans) is none.
// Large positive integers are held at the int32 maximum and floats within ±1e9, so no answer
// overflows a counter or an index. Model answers are read into either JSON type.
std::optional<long long> whole_number(const Json& v);
std::optional<long long> whole_number(const nlohmann::json& v);

// The text of a member; empty when `object` is not an object or the member is missing or not a
// string: a model answer's members may be of any type.
std::string string_member(const Json& object, const char* name);
std::string string_member(const nlohmann::json& object, const char* name);

}  // namespace vl::contract
