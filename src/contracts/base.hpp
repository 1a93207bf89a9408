#pragma once
// The contract layer: one declaration per wire model drives request parsing, response writing
// and the JSON Schema served at /openapi.json. Headers and routes need only contracts/model.hpp;
// this file is for the source files that list a model's fields.
//
// On the wire every field is the camelCase form of its member name; requests may also use the
// snake_case name; unknown fields are refused; responses write every field (empty ones as null)
// in declared order. Non-optional members are required unless marked `.optional()` (the member's
// default then stands); std::optional members may be missing or null unless marked `.required()`.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "contracts/model.hpp"
#include "contracts/parse_json.hpp"
#include "core/enum_text.hpp"

namespace vl::contract {

std::string camel_case(std::string_view snake);

// Collects failing paths during one parse.
class Errors {
 public:
  void add(const std::vector<std::string>& path, std::string_view leaf = {});
  // True once anything failed, even where no field can be named (the body itself).
  bool empty() const { return !failed_; }
  const std::vector<std::string>& fields() const { return fields_; }

 private:
  std::vector<std::string> fields_;
  std::unordered_set<std::string> named_;  // fields_ again, so a flood of failures stays linear
  bool failed_ = false;
};

struct Path {
  std::vector<std::string> parts;
  struct Push {
    Path& p;
    Push(Path& path, std::string part) : p(path) { p.parts.push_back(std::move(part)); }
    ~Push() { p.parts.pop_back(); }
  };
};

struct Limits {
  std::optional<std::size_t> min_len, max_len;      // code points, strings (or each string item)
  std::optional<std::size_t> min_items, max_items;  // lists
  std::optional<double> minimum, maximum;           // numbers
};

// Collects the named schemas reached from the models it is asked about.
class SchemaRegistry {
 public:
  // Returns a $ref to the model's schema, building it on first sight.
  template <class M>
  Json ref();
  const Json& schemas() const { return schemas_; }

 private:
  Json schemas_ = Json::object();
  std::set<std::string> building_;
  template <class M>
  friend struct ModelRef;
};

std::size_t code_points(std::string_view s);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Model = requires {
  T::contract();
};

// Per-type operations. Strings in lists take the field's length limits.
template <class T>
struct TypeOps;

namespace detail {
void check_string_limits(const std::string& s, const Limits& l, const Path& path, Errors& errors);
void check_number_limits(double v, const Limits& l, const Path& path, Errors& errors);
void add_limits_to_schema(Json& schema, const Limits& l, bool is_string, bool is_array,
                          bool is_number);
std::optional<Json> bool_from_text(std::string_view t);
std::optional<Json> int_from_text(std::string_view t);
std::optional<Json> number_from_text(std::string_view t);
}  // namespace detail

template <>
struct TypeOps<std::string> {
  static void parse(const Json& j, std::string& out, Path& path, Errors& errors, const Limits& l) {
    if (!j.is_string()) return errors.add(path.parts);
    out = j.get<std::string>();
    detail::check_string_limits(out, l, path, errors);
  }
  static Json write(const std::string& v) { return v; }
  static std::optional<Json> from_text(std::string_view t) { return Json(std::string(t)); }
  static Json schema(SchemaRegistry&, const Limits& l) {
    Json s = {{"type", "string"}};
    detail::add_limits_to_schema(s, l, true, false, false);
    return s;
  }
};

template <>
struct TypeOps<bool> {
  static void parse(const Json& j, bool& out, Path& path, Errors& errors, const Limits&) {
    if (!j.is_boolean()) return errors.add(path.parts);
    out = j.get<bool>();
  }
  static Json write(bool v) { return v; }
  static std::optional<Json> from_text(std::string_view t) { return detail::bool_from_text(t); }
  static Json schema(SchemaRegistry&, const Limits&) { return {{"type", "boolean"}}; }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct TypeOps<T> {
  static void parse(const Json& j, T& out, Path& path, Errors& errors, const Limits& l) {
    if (!j.is_number_integer()) return errors.add(path.parts);
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return errors.add(path.parts);
      }
      out = static_cast<T>(u);
    } else {
      const auto v = j.get<std::int64_t>();
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) >
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return errors.add(path.parts);
      }
      out = static_cast<T>(v);
    }
    detail::check_number_limits(static_cast<double>(out), l, path, errors);
  }
  static Json write(T v) { return v; }
  static std::optional<Json> from_text(std::string_view t) { return detail::int_from_text(t); }
  static Json schema(SchemaRegistry&, const Limits& l) {
    Json s = {{"type", "integer"}};
    detail::add_limits_to_schema(s, l, false, false, true);
    return s;
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct TypeOps<T> {
  static void parse(const Json& j, T& out, Path& path, Errors& errors, const Limits& l) {
    if (!j.is_number()) return errors.add(path.parts);
    out = j.get<T>();
    detail::check_number_limits(static_cast<double>(out), l, path, errors);
  }
  static Json write(T v) { return v; }
  static std::optional<Json> from_text(std::string_view t) { return detail::number_from_text(t); }
  static Json schema(SchemaRegistry&, const Limits& l) {
    Json s = {{"type", "number"}};
    detail::add_limits_to_schema(s, l, false, false, true);
    return s;
  }
};

template <TextEnum E>
struct TypeOps<E> {
  static void parse(const Json& j, E& out, Path& path, Errors& errors, const Limits&) {
    if (!j.is_string()) return errors.add(path.parts);
    auto v = ::vl::from_text<E>(j.get_ref<const std::string&>());
    if (!v) return errors.add(path.parts);
    out = *v;
  }
  static Json write(E v) { return std::string(::vl::to_text(v)); }
  static std::optional<Json> from_text(std::string_view t) { return Json(std::string(t)); }
  static Json schema(SchemaRegistry&, const Limits&) {
    Json values = Json::array();
    for (const auto& [v, text] : EnumText<E>::values) values.push_back(std::string(text));
    return {{"type", "string"}, {"enum", values}};
  }
};

// Free-form JSON (rare: pass-through documents).
template <>
struct TypeOps<Json> {
  static void parse(const Json& j, Json& out, Path&, Errors&, const Limits&) { out = j; }
  static Json write(const Json& v) { return v; }
  static std::optional<Json> from_text(std::string_view t) { return Json(std::string(t)); }
  static Json schema(SchemaRegistry&, const Limits&) { return Json::object(); }
};

template <class T>
struct TypeOps<std::optional<T>> {
  static void parse(const Json& j, std::optional<T>& out, Path& path, Errors& errors,
                    const Limits& l) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    T v{};
    TypeOps<T>::parse(j, v, path, errors, l);
    out = std::move(v);
  }
  static Json write(const std::optional<T>& v) { return v ? TypeOps<T>::write(*v) : Json(nullptr); }
  static std::optional<Json> from_text(std::string_view t) { return TypeOps<T>::from_text(t); }
  static Json schema(SchemaRegistry& reg, const Limits& l) {
    Json inner = TypeOps<T>::schema(reg, l);
    if (inner.contains("type") && inner["type"].is_string() && !inner.contains("enum")) {
      inner["type"] = Json::array({inner["type"], "null"});
      return inner;
    }
    return {{"anyOf", Json::array({inner, {{"type", "null"}}})}};
  }
};

template <class T, class A>
struct TypeOps<std::vector<T, A>> {
  static void parse(const Json& j, std::vector<T, A>& out, Path& path, Errors& errors,
                    const Limits& l) {
    if (!j.is_array()) return errors.add(path.parts);
    if ((l.min_items && j.size() < *l.min_items) || (l.max_items && j.size() > *l.max_items)) {
      errors.add(path.parts);
      if (l.max_items && j.size() > *l.max_items) return;  // do not walk a flood of items
    }
    out.clear();
    out.reserve(j.size());
    Limits item_limits;
    item_limits.min_len = l.min_len;
    item_limits.max_len = l.max_len;
    item_limits.minimum = l.minimum;
    item_limits.maximum = l.maximum;
    for (std::size_t i = 0; i < j.size(); ++i) {
      Path::Push push(path, std::to_string(i));
      T v{};
      TypeOps<T>::parse(j[i], v, path, errors, item_limits);
      out.push_back(std::move(v));
    }
  }
  static std::optional<Json> from_text(std::string_view) { return std::nullopt; }
  static Json write(const std::vector<T, A>& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(TypeOps<T>::write(x));
    return a;
  }
  static Json schema(SchemaRegistry& reg, const Limits& l) {
    Limits item_limits;
    item_limits.min_len = l.min_len;
    item_limits.max_len = l.max_len;
    item_limits.minimum = l.minimum;
    item_limits.maximum = l.maximum;
    Json s = {{"type", "array"}, {"items", TypeOps<T>::schema(reg, item_limits)}};
    detail::add_limits_to_schema(s, l, false, true, false);
    return s;
  }
};

template <class T>
struct TypeOps<std::map<std::string, T>> {
  static void parse(const Json& j, std::map<std::string, T>& out, Path& path, Errors& errors,
                    const Limits& l) {
    if (!j.is_object()) return errors.add(path.parts);
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      Path::Push push(path, it.key());
      T v{};
      TypeOps<T>::parse(it.value(), v, path, errors, l);
      out.emplace(it.key(), std::move(v));
    }
  }
  static std::optional<Json> from_text(std::string_view) { return std::nullopt; }
  static Json write(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, x] : v) o[k] = TypeOps<T>::write(x);
    return o;
  }
  static Json schema(SchemaRegistry& reg, const Limits& l) {
    return {{"type", "object"}, {"additionalProperties", TypeOps<T>::schema(reg, l)}};
  }
};

template <Model M>
struct TypeOps<M> {
  static void parse(const Json& j, M& out, Path& path, Errors& errors, const Limits&) {
    M::contract().parse_into(j, out, path, errors);
  }
  static Json write(const M& v) { return M::contract().write(v); }
  static std::optional<Json> from_text(std::string_view) { return std::nullopt; }
  static Json schema(SchemaRegistry& reg, const Limits&) { return reg.template ref<M>(); }
};

// One declared field of model C.
template <class C>
struct FieldBase {
  std::string name;  // snake_case member name
  std::string wire;  // camelCase
  bool is_required = true;
  Limits limits;
  std::optional<std::string> description;
  virtual ~FieldBase() = default;
  virtual void parse(const Json& j, C& out, Path& path, Errors& errors) const = 0;
  virtual Json write(const C& in) const = 0;
  virtual Json schema(SchemaRegistry& reg) const = 0;
  virtual std::optional<Json> from_text(std::string_view text) const = 0;
};

template <class C, class T>
struct Field final : FieldBase<C> {
  T C::*member;
  Field(std::string_view n, T C::*m) : member(m) {
    this->name = std::string(n);
    this->wire = camel_case(n);
    this->is_required = !is_optional<T>::value;
  }
  Field max_len(std::size_t n) const {
    return with([&](Field& f) { f.limits.max_len = n; });
  }
  Field min_len(std::size_t n) const {
    return with([&](Field& f) { f.limits.min_len = n; });
  }
  Field min_items(std::size_t n) const {
    return with([&](Field& f) { f.limits.min_items = n; });
  }
  Field max_items(std::size_t n) const {
    return with([&](Field& f) { f.limits.max_items = n; });
  }
  Field minimum(double v) const {
    return with([&](Field& f) { f.limits.minimum = v; });
  }
  Field maximum(double v) const {
    return with([&](Field& f) { f.limits.maximum = v; });
  }
  // The member's default stands when the field is absent.
  Field optional() const {
    return with([](Field& f) { f.is_required = false; });
  }
  // Must be present (null still allowed for std::optional members).
  Field required() const {
    return with([](Field& f) { f.is_required = true; });
  }
  Field describe(std::string text) const {
    return with([&](Field& f) { f.description = std::move(text); });
  }

  void parse(const Json& j, C& out, Path& path, Errors& errors) const override {
    TypeOps<T>::parse(j, out.*member, path, errors, this->limits);
  }
  Json write(const C& in) const override { return TypeOps<T>::write(in.*member); }
  std::optional<Json> from_text(std::string_view t) const override {
    return TypeOps<T>::from_text(t);
  }
  Json schema(SchemaRegistry& reg) const override {
    Json s = TypeOps<T>::schema(reg, this->limits);
    if (this->description) s["description"] = *this->description;
    return s;
  }

 private:
  template <class F>
  Field with(F&& f) const {
    Field copy = *this;
    f(copy);
    return copy;
  }
};

template <class C, class T>
Field<C, T> field(std::string_view name, T C::*member) {
  return Field<C, T>(name, member);
}

template <class C>
class ModelInfo {
 public:
  template <class... Fs>
  ModelInfo(std::string name, Fs... fs) : name_(std::move(name)) {
    (fields_.push_back(std::make_unique<Fs>(std::move(fs))), ...);
    for (const auto& f : fields_) {
      by_name_.emplace(f->wire, f.get());
      by_name_.emplace(f->name, f.get());
    }
  }

  const std::string& name() const { return name_; }
  const std::vector<std::unique_ptr<FieldBase<C>>>& fields() const { return fields_; }

  void parse_into(const Json& j, C& out, Path& path, Errors& errors) const {
    if (!j.is_object()) return errors.add(path.parts);
    std::set<const FieldBase<C>*> seen;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto found = by_name_.find(it.key());
      if (found == by_name_.end() || !seen.insert(found->second).second) {
        // Unknown, or the same field given under both of its names.
        errors.add(path.parts, it.key());
        continue;
      }
      Path::Push push(path, it.key());
      found->second->parse(it.value(), out, path, errors);
    }
    for (const auto& f : fields_) {
      if (f->is_required && !seen.count(f.get())) errors.add(path.parts, f->wire);
    }
  }

  C parse(const Json& j) const {
    C out{};
    Path path;
    Errors errors;
    parse_into(j, out, path, errors);
    if (!errors.empty()) throw ValidationError(errors.fields());
    return out;
  }

  // Query strings: every value arrives as text and is read into the field's type. Unknown
  // parameters are ignored, as browsers and proxies add their own.
  C parse_query(const std::multimap<std::string, std::string>& params) const {
    Json j = Json::object();
    Errors errors;
    Path path;
    for (const auto& [key, text] : params) {
      auto found = by_name_.find(key);
      if (found == by_name_.end()) continue;
      auto value = found->second->from_text(text);
      if (!value) {
        errors.add(path.parts, key);
        continue;
      }
      j[key] = std::move(*value);
    }
    C out{};
    parse_into(j, out, path, errors);
    if (!errors.empty()) throw ValidationError(errors.fields());
    return out;
  }

  Json write(const C& in) const {
    Json o = Json::object();
    for (const auto& f : fields_) o[f->wire] = f->write(in);
    return o;
  }

  Json schema(SchemaRegistry& reg) const {
    Json props = Json::object();
    Json required = Json::array();
    for (const auto& f : fields_) {
      props[f->wire] = f->schema(reg);
      if (f->is_required) required.push_back(f->wire);
    }
    Json s = {{"type", "object"}, {"title", name_}, {"properties", props}};
    if (!required.empty()) s["required"] = required;
    s["additionalProperties"] = false;
    return s;
  }

 private:
  std::string name_;
  std::vector<std::unique_ptr<FieldBase<C>>> fields_;
  std::map<std::string, const FieldBase<C>*, std::less<>> by_name_;
};

template <class M>
Json SchemaRegistry::ref() {
  const std::string& name = M::contract().name();
  if (!schemas_.contains(name) && !building_.count(name)) {
    building_.insert(name);
    Json s = M::contract().schema(*this);
    building_.erase(name);
    schemas_[name] = std::move(s);
  }
  return {{"$ref", "#/components/schemas/" + name}};
}

// Entry points.
template <class T>
Json to_json(const T& value) {
  return TypeOps<T>::write(value);
}

// Parses a JSON value into T; throws ValidationError naming the failing paths.
template <class T>
T from_json(const Json& j) {
  T out{};
  Path path;
  Errors errors;
  TypeOps<T>::parse(j, out, path, errors, Limits{});
  if (!errors.empty()) throw ValidationError(errors.fields());
  return out;
}

// Text that is not JSON, or nests too deep, fails without a nameable field.
template <class T>
T parse_body(std::string_view body) {
  std::optional<Json> j = parse_json(body);
  if (!j) throw ValidationError({});
  return from_json<T>(*j);
}

template <class T>
T parse_query(const std::multimap<std::string, std::string>& params) {
  return T::contract().parse_query(params);
}

std::string dump_body(const Json& j);

template <class T>
std::string write_body(const T& value) {
  return dump_body(to_json(value));
}

template <class T>
Json schema_of(SchemaRegistry& reg) {
  return TypeOps<T>::schema(reg, Limits{});
}

template <class T>
const ModelInfo<Page<T>>& Page<T>::contract() {
  static const ModelInfo<Page> info("Page_" + T::contract().name(), field("items", &Page::items),
                                    field("total", &Page::total));
  return info;
}

}  // namespace vl::contract

// Lists the fields of a model declared with VL_CONTRACT; see contracts/model.hpp.
#define VL_CONTRACT_FIELDS(Name, ...)                                      \
  const ::vl::contract::ModelInfo<Name>& Name::contract() {                \
    using Self [[maybe_unused]] = Name;                                    \
    static const ::vl::contract::ModelInfo<Name> info(#Name, __VA_ARGS__); \
    return info;                                                           \
  }                                                                        \
  static_assert(::vl::contract::Model<Name>)
#define VL_FIELD(member) ::vl::contract::field(#member, &Self::member)

// Compiles the entry points of a model (or of Page<Model>) here, once; at vl::contract scope.
#define VL_CONTRACT_INSTANTIATE(...)                                                             \
  template __VA_ARGS__ parse_body<__VA_ARGS__>(std::string_view);                                \
  template __VA_ARGS__ parse_query<__VA_ARGS__>(const std::multimap<std::string, std::string>&); \
  template std::string write_body<__VA_ARGS__>(const __VA_ARGS__&);                              \
  template Json schema_of<__VA_ARGS__>(SchemaRegistry&)

// A wire model's fields and its compiled entry points.
#define VL_CONTRACT_DEFINE(Name, ...)    \
  VL_CONTRACT_FIELDS(Name, __VA_ARGS__); \
  VL_CONTRACT_INSTANTIATE(Name)
