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
#include <limits>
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

// How one C++ type is read from JSON, written to it, read from query text and described. One
// table per type: the JSON work behind a table is compiled once (in base.cpp for the leaf types),
// so a model's source file compiles only the few lines that reach its members.
struct Ops {
  void (*parse)(const Json& j, void* value, Path& path, Errors& errors, const Limits& l);
  void (*write)(const void* value, Json& out);
  std::optional<Json> (*from_text)(std::string_view text);
  void (*schema)(SchemaRegistry& reg, const Limits& l, Json& out);
};

template <class T>
struct OpsOf;

class ModelBase;

// Collects the named schemas reached from the models it is asked about.
class SchemaRegistry {
 public:
  SchemaRegistry();
  ~SchemaRegistry();
  // Returns a $ref to the model's schema, building it on first sight.
  template <class M>
  Json ref();
  void ref_into(const ModelBase& model, Json& out);
  const Json& schemas() const { return *schemas_; }

 private:
  std::unique_ptr<Json> schemas_;
  std::set<std::string> building_;
};

std::size_t code_points(std::string_view s);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept Model = requires {
  T::contract();
};

namespace detail {
std::optional<Json> no_text(std::string_view);
std::optional<Json> text_from_text(std::string_view t);
std::optional<Json> int_from_text(std::string_view t);

// Whole numbers within the C++ type's range; nullopt (with the error added) otherwise.
std::optional<std::int64_t> read_signed(const Json& j, std::int64_t lo, std::int64_t hi, Path& path,
                                        Errors& errors, const Limits& l);
std::optional<std::uint64_t> read_unsigned(const Json& j, std::uint64_t hi, Path& path,
                                           Errors& errors, const Limits& l);
std::optional<double> read_number(const Json& j, Path& path, Errors& errors, const Limits& l);
void write_signed(std::int64_t v, Json& out);
void write_unsigned(std::uint64_t v, Json& out);
void write_number(double v, Json& out);
std::optional<Json> number_from_text(std::string_view t);
void integer_schema(SchemaRegistry&, const Limits& l, Json& out);
void number_schema(SchemaRegistry&, const Limits& l, Json& out);

// Enums travel as their texts.
const std::string* read_text(const Json& j, Path& path, Errors& errors);
void write_text(std::string_view v, Json& out);
void enum_schema(const std::vector<std::string_view>& values, Json& out);

// Containers reach their items through these, so their JSON work is compiled once.
struct ListAccess {
  void (*reset)(void* list, std::size_t reserve);
  void* (*append)(void* list);
  std::size_t (*size)(const void* list);
  const void* (*at)(const void* list, std::size_t i);
};
void parse_list(const Json& j, void* list, Path& path, Errors& errors, const Limits& l,
                const ListAccess& access, const Ops& item);
void write_list(const void* list, Json& out, const ListAccess& access, const Ops& item);
void list_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out);

using MapVisit = void (*)(void* context, const std::string& key, const void* value);
struct MapAccess {
  void (*clear)(void* map);
  void* (*slot)(void* map, const std::string& key);
  void (*each)(const void* map, void* context, MapVisit visit);
};
void parse_map(const Json& j, void* map, Path& path, Errors& errors, const Limits& l,
               const MapAccess& access, const Ops& item);
void write_map(const void* map, Json& out, const MapAccess& access, const Ops& item);
void map_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out);

struct OptionalAccess {
  void* (*engage)(void* optional);
  void (*reset)(void* optional);
  const void* (*get)(const void* optional);  // null when empty
};
void parse_optional(const Json& j, void* optional, Path& path, Errors& errors, const Limits& l,
                    const OptionalAccess& access, const Ops& item);
void write_optional(const void* optional, Json& out, const OptionalAccess& access, const Ops& item);
void optional_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out);

// The entry points' work: throws ValidationError naming the failing paths.
void parse_checked(const Json& j, void* out, const Ops& ops);
void parse_body_into(std::string_view body, void* out, const Ops& ops);
std::string write_body(const void* value, const Ops& ops);
}  // namespace detail

// The leaf types; their tables live in base.cpp.
template <>
struct OpsOf<std::string> {
  static const Ops ops;
};
template <>
struct OpsOf<bool> {
  static const Ops ops;
};
template <>
struct OpsOf<Json> {  // free-form JSON (rare: pass-through documents)
  static const Ops ops;
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct OpsOf<T> {
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits& l) {
    if constexpr (std::is_signed_v<T>) {
      if (const auto x = detail::read_signed(j, std::numeric_limits<T>::min(),
                                             std::numeric_limits<T>::max(), p, e, l)) {
        *static_cast<T*>(v) = static_cast<T>(*x);
      }
    } else {
      if (const auto x = detail::read_unsigned(j, std::numeric_limits<T>::max(), p, e, l)) {
        *static_cast<T*>(v) = static_cast<T>(*x);
      }
    }
  }
  static void write(const void* v, Json& out) {
    if constexpr (std::is_signed_v<T>) {
      detail::write_signed(*static_cast<const T*>(v), out);
    } else {
      detail::write_unsigned(*static_cast<const T*>(v), out);
    }
  }
  static constexpr Ops ops{&parse, &write, &detail::int_from_text, &detail::integer_schema};
};

template <class T>
requires std::is_floating_point_v<T>
struct OpsOf<T> {
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits& l) {
    if (const auto x = detail::read_number(j, p, e, l)) *static_cast<T*>(v) = static_cast<T>(*x);
  }
  static void write(const void* v, Json& out) {
    detail::write_number(static_cast<double>(*static_cast<const T*>(v)), out);
  }
  static constexpr Ops ops{&parse, &write, &detail::number_from_text, &detail::number_schema};
};

template <TextEnum E>
struct OpsOf<E> {
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits&) {
    const std::string* text = detail::read_text(j, p, e);
    if (!text) return;
    const auto value = ::vl::from_text<E>(*text);
    if (!value) return e.add(p.parts);
    *static_cast<E*>(v) = *value;
  }
  static void write(const void* v, Json& out) {
    detail::write_text(::vl::to_text(*static_cast<const E*>(v)), out);
  }
  static void schema(SchemaRegistry&, const Limits&, Json& out) {
    std::vector<std::string_view> values;
    for (const auto& [value, text] : EnumText<E>::values) values.push_back(text);
    detail::enum_schema(values, out);
  }
  static constexpr Ops ops{&parse, &write, &detail::text_from_text, &schema};
};

template <class T>
struct OpsOf<std::optional<T>> {
  using O = std::optional<T>;
  static void* engage(void* v) { return &static_cast<O*>(v)->emplace(); }
  static void reset(void* v) { static_cast<O*>(v)->reset(); }
  static const void* get(const void* v) {
    const O& o = *static_cast<const O*>(v);
    return o ? &*o : nullptr;
  }
  static constexpr detail::OptionalAccess access{&engage, &reset, &get};
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits& l) {
    detail::parse_optional(j, v, p, e, l, access, OpsOf<T>::ops);
  }
  static void write(const void* v, Json& out) {
    detail::write_optional(v, out, access, OpsOf<T>::ops);
  }
  static std::optional<Json> from_text(std::string_view t) { return OpsOf<T>::ops.from_text(t); }
  static void schema(SchemaRegistry& reg, const Limits& l, Json& out) {
    detail::optional_schema(reg, l, OpsOf<T>::ops, out);
  }
  static constexpr Ops ops{&parse, &write, &from_text, &schema};
};

template <class T, class A>
struct OpsOf<std::vector<T, A>> {
  static_assert(!std::is_same_v<T, bool>, "lists of bool have no addressable items");
  using V = std::vector<T, A>;
  static void reset(void* v, std::size_t n) {
    V& list = *static_cast<V*>(v);
    list.clear();
    list.reserve(n);
  }
  static void* append(void* v) { return &static_cast<V*>(v)->emplace_back(); }
  static std::size_t size(const void* v) { return static_cast<const V*>(v)->size(); }
  static const void* at(const void* v, std::size_t i) { return &(*static_cast<const V*>(v))[i]; }
  static constexpr detail::ListAccess access{&reset, &append, &size, &at};
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits& l) {
    detail::parse_list(j, v, p, e, l, access, OpsOf<T>::ops);
  }
  static void write(const void* v, Json& out) { detail::write_list(v, out, access, OpsOf<T>::ops); }
  static void schema(SchemaRegistry& reg, const Limits& l, Json& out) {
    detail::list_schema(reg, l, OpsOf<T>::ops, out);
  }
  static constexpr Ops ops{&parse, &write, &detail::no_text, &schema};
};

template <class T>
struct OpsOf<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static void clear(void* m) { static_cast<M*>(m)->clear(); }
  static void* slot(void* m, const std::string& key) { return &(*static_cast<M*>(m))[key]; }
  static void each(const void* m, void* context, detail::MapVisit visit) {
    for (const auto& [key, value] : *static_cast<const M*>(m)) visit(context, key, &value);
  }
  static constexpr detail::MapAccess access{&clear, &slot, &each};
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits& l) {
    detail::parse_map(j, v, p, e, l, access, OpsOf<T>::ops);
  }
  static void write(const void* v, Json& out) { detail::write_map(v, out, access, OpsOf<T>::ops); }
  static void schema(SchemaRegistry& reg, const Limits& l, Json& out) {
    detail::map_schema(reg, l, OpsOf<T>::ops, out);
  }
  static constexpr Ops ops{&parse, &write, &detail::no_text, &schema};
};

// One declared field of a model: its rules, and where the member sits in the model.
struct FieldBase {
  std::string name;  // snake_case member name
  std::string wire;  // camelCase
  bool is_required = true;
  Limits limits;
  std::optional<std::string> description;
  const Ops* ops = nullptr;
  virtual ~FieldBase() = default;
  virtual void* member_of(void* model) const = 0;
  virtual const void* member_of(const void* model) const = 0;
};

template <class C, class T>
struct Field final : FieldBase {
  T C::*member;
  Field(std::string_view n, T C::*m) : member(m) {
    this->name = std::string(n);
    this->wire = camel_case(n);
    this->is_required = !is_optional<T>::value;
    this->ops = &OpsOf<T>::ops;
  }
  Field max_len(std::size_t n) const {
    Field f = *this;
    f.limits.max_len = n;
    return f;
  }
  Field min_len(std::size_t n) const {
    Field f = *this;
    f.limits.min_len = n;
    return f;
  }
  Field min_items(std::size_t n) const {
    Field f = *this;
    f.limits.min_items = n;
    return f;
  }
  Field max_items(std::size_t n) const {
    Field f = *this;
    f.limits.max_items = n;
    return f;
  }
  Field minimum(double v) const {
    Field f = *this;
    f.limits.minimum = v;
    return f;
  }
  Field maximum(double v) const {
    Field f = *this;
    f.limits.maximum = v;
    return f;
  }
  // The member's default stands when the field is absent.
  Field optional() const {
    Field f = *this;
    f.is_required = false;
    return f;
  }
  // Must be present (null still allowed for std::optional members).
  Field required() const {
    Field f = *this;
    f.is_required = true;
    return f;
  }
  Field describe(std::string text) const {
    Field f = *this;
    f.description = std::move(text);
    return f;
  }

  void* member_of(void* model) const override { return &(static_cast<C*>(model)->*member); }
  const void* member_of(const void* model) const override {
    return &(static_cast<const C*>(model)->*member);
  }
};

template <class C, class T>
Field<C, T> field(std::string_view name, T C::*member) {
  return Field<C, T>(name, member);
}

// A model's fields and the work on them, compiled once for every model.
class ModelBase {
 public:
  ModelBase(const ModelBase&) = delete;
  ModelBase& operator=(const ModelBase&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<std::unique_ptr<FieldBase>>& fields() const { return fields_; }
  void parse_into(const Json& j, void* out, Path& path, Errors& errors) const;
  void write_into(const void* in, Json& out) const;
  void schema_into(SchemaRegistry& reg, Json& out) const;

 protected:
  explicit ModelBase(std::string name);
  ~ModelBase();
  void add(std::unique_ptr<FieldBase> field);
  // Throw ValidationError naming the failing paths.
  void parse_whole(const Json& j, void* out) const;
  void parse_query_into(const std::multimap<std::string, std::string>& params, void* out) const;

 private:
  std::string name_;
  std::vector<std::unique_ptr<FieldBase>> fields_;
  std::map<std::string, const FieldBase*, std::less<>> by_name_;
};

template <class C>
class ModelInfo : public ModelBase {
 public:
  template <class... Fs>
  ModelInfo(std::string name, Fs... fs) : ModelBase(std::move(name)) {
    (add(std::make_unique<Fs>(std::move(fs))), ...);
  }

  C parse(const Json& j) const {
    C out{};
    parse_whole(j, &out);
    return out;
  }

  // Query strings: every value arrives as text and is read into the field's type. Unknown
  // parameters are ignored, as browsers and proxies add their own.
  C parse_query(const std::multimap<std::string, std::string>& params) const {
    C out{};
    parse_query_into(params, &out);
    return out;
  }

  Json write(const C& in) const {
    Json out;
    write_into(&in, out);
    return out;
  }

  Json schema(SchemaRegistry& reg) const {
    Json out;
    schema_into(reg, out);
    return out;
  }
};

template <Model M>
struct OpsOf<M> {
  static void parse(const Json& j, void* v, Path& p, Errors& e, const Limits&) {
    M::contract().parse_into(j, v, p, e);
  }
  static void write(const void* v, Json& out) { M::contract().write_into(v, out); }
  static void schema(SchemaRegistry& reg, const Limits&, Json& out) {
    reg.ref_into(M::contract(), out);
  }
  static constexpr Ops ops{&parse, &write, &detail::no_text, &schema};
};

template <class M>
Json SchemaRegistry::ref() {
  Json out;
  ref_into(M::contract(), out);
  return out;
}

// Entry points.
template <class T>
Json to_json(const T& value) {
  Json out;
  OpsOf<T>::ops.write(&value, out);
  return out;
}

// Parses a JSON value into T; throws ValidationError naming the failing paths.
template <class T>
T from_json(const Json& j) {
  T out{};
  detail::parse_checked(j, &out, OpsOf<T>::ops);
  return out;
}

// Text that is not JSON, or nests too deep, fails without a nameable field.
template <class T>
T parse_body(std::string_view body) {
  T out{};
  detail::parse_body_into(body, &out, OpsOf<T>::ops);
  return out;
}

template <class T>
T parse_query(const std::multimap<std::string, std::string>& params) {
  return T::contract().parse_query(params);
}

std::string dump_body(const Json& j);

template <class T>
std::string write_body(const T& value) {
  return detail::write_body(&value, OpsOf<T>::ops);
}

template <class T>
Json schema_of(SchemaRegistry& reg) {
  Json out;
  OpsOf<T>::ops.schema(reg, Limits{}, out);
  return out;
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
