/*
 * Turns JSON text into the ordered Json type without the quadratic cost of repeated key searches,
 * and reads loosely typed values out of parsed JSON. The library's event reader drives a Builder,
 * which keeps one stack frame for each open container and moves a finished container into its
 * parent. An event that returns false ends the parse, and the caller then gets no value. The error
 * text comes from a second, separate pass over the input. The number and string helpers are
 * templates, so both JSON types follow the same rules.
 */
#include "contracts/parse_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vl::contract {

namespace {

// Objects up to this size find a repeated key by looking at each member: cheaper than a hash
// index for the small objects nearly every body is made of.
constexpr std::size_t kScanLimit = 16;

// Builds the value from the library's event reader, appending each member and finding repeated
// keys through a per-object hash index once the object grows past kScanLimit.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return open(Json::object()); }
  // The key waits in the object's own frame until its value is complete, so keys of nested objects
  // cannot overwrite it.
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json value;
    std::string key;  // of the member whose value comes next
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  bool open(Json container) {
    // The check runs before the push: with a limit of 64, the 64th nested container still opens
    // and the 65th stops the parse.
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back({std::move(container), {}, nullptr});
    return true;
  }

  bool close() {
    // The value is moved out before its frame is destroyed, and the frame is popped before add()
    // so that the value lands in the parent, or in root_ when it was the outermost one.
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(done));
  }

  bool add(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.get_ref<Json::array_t&>().push_back(std::move(v));
      return true;
    }
    add_member(top, std::move(v));
    return true;
  }

  // The object's members as the list they are: the map's own look-ups are the linear search.
  using Members = Json::object_t::Container;

  // A repeated key keeps its place and takes the new value.
  static void add_member(Frame& f, Json v) {
    Members& members = f.value.get_ref<Json::object_t&>();
    std::optional<std::size_t> at;
    if (f.index) {
      // The position stored is the one the member takes if it is new. try_emplace copies the key,
      // so f.key is still intact for the append below.
      const auto [it, added] = f.index->try_emplace(f.key, members.size());
      if (!added) at = it->second;
    } else {
      at = scan(members, f.key);
    }
    // {"a":1,"b":2,"a":3} finds "a" at position 0 and becomes {"a":3,"b":2}.
    if (at) {
      members[*at].second = std::move(v);
      return;
    }
    members.emplace_back(std::move(f.key), std::move(v));
    // The 17th distinct member triggers the index, which takes in all members so far. Members are
    // never removed or moved to another position, so the stored positions stay valid.
    if (!f.index && members.size() > kScanLimit) {
      f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      f.index->reserve(members.size() * 2);
      for (std::size_t i = 0; i < members.size(); ++i) f.index->emplace(members[i].first, i);
    }
  }

  static std::optional<std::size_t> scan(const Members& members, const std::string& key) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) return i;
    }
    return std::nullopt;
  }

  std::vector<Frame> stack_;
  Json root_;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  Builder builder;
  // The builder holds a usable value only after a successful parse; on failure root_ is not handed
  // out.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
}

namespace {

template <class J>
std::optional<long long> whole_number_of(const J& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.template get<unsigned long long>();
      // Compared as unsigned first, since a value above the signed range would not survive the
      // cast below.
      if (u > static_cast<unsigned long long>(INT32_MAX)) return INT32_MAX;
      return static_cast<long long>(u);
    }
    // The parser stores non-negative whole numbers as unsigned, so in parsed text this branch
    // serves the negative ones.
    return v.template get<long long>();
  }
  if (v.is_number_float()) {
    const double d = v.template get<double>();
    // Infinity equals its own floor, so it needs the separate finite check. 3.0 passes and 3.5
    // does not.
    if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
    // The clamp must come before the cast, because converting a double outside the range of long
    // long is undefined. 1e12 gives 1000000000.
    return static_cast<long long>(std::clamp(d, -1.0e9, 1.0e9));
  }
  return std::nullopt;
}

template <class J>
std::string string_member_of(const J& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

}  // namespace

std::optional<long long> whole_number(const Json& v) {
  return whole_number_of(v);
}

std::optional<long long> whole_number(const nlohmann::json& v) {
  return whole_number_of(v);
}

std::string string_member(const Json& object, const char* name) {
  return string_member_of(object, name);
}

std::string string_member(const nlohmann::json& object, const char* name) {
  return string_member_of(object, name);
}

// Call this only for a text that parse_json refused. The depth is not measured here: a text that
// parses without an error is answered with the depth message.
std::string json_error_reason(std::string_view text) {
  try {
    // The callback returns false for each value, so none is kept and only the syntax check
    // remains.
    const auto discarded = nlohmann::json::parse(
        text, [](int, nlohmann::json::parse_event_t, nlohmann::json&) { return false; });
    (void)discarded;
  } catch (const nlohmann::json::parse_error& e) {
    return e.what();
  }
  return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

}  // namespace vl::contract
