/*
 * Converts between JSON and C++ values through type-erased function tables (Ops) and builds JSON
 * schemas from the same tables. A model looks up each JSON key among its fields and hands the
 * value to that field's Ops; lists, maps and optionals do the same for their items through
 * accessor callbacks. Path tracks the current position and Errors gathers what fails there, so one
 * pass can report several bad fields before an entry point throws ValidationError. The output may
 * be partly filled by then, so do not use it after a throw.
 */
#include "contracts/base.hpp"

#include <charconv>
#include <cmath>

#include "core/config.hpp"
#include "text/join.hpp"
#include "text/utf8.hpp"

namespace vl::contract {

std::string dump_body(const Json& j) {
  // Text that is not UTF-8 is replaced rather than failing a response already made.
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Turns "min_len" into "minLen". Leading underscores vanish without capitalising what follows,
// because the flag is set only once something has been written. Any character after an underscore
// clears the flag, so "a_1b" gives "a1b".
std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

// The base class is initialised before the members, so the message is joined from f before f is
// moved away.
ValidationError::ValidationError(std::vector<std::string> f)
    : std::runtime_error("request does not match its contract: " + text::join(f, ", ")),
      fields(std::move(f)) {}

// Joins path and leaf with dots: path days, 0 and leaf d give "days.0.d". The failed flag is set
// first, so a failure without a name, or one already listed, still counts.
void Errors::add(const std::vector<std::string>& path, std::string_view leaf) {
  failed_ = true;
  std::string dotted;
  for (const auto& p : path) {
    if (!dotted.empty()) dotted += '.';
    dotted += p;
  }
  if (!leaf.empty()) {
    if (!dotted.empty()) dotted += '.';
    dotted += leaf;
  }
  if (dotted.empty()) return;  // nothing nameable (the body itself)
  // The set drops repeats while fields_ keeps the order of first report.
  if (!named_.insert(dotted).second) return;
  fields_.push_back(std::move(dotted));
}

// Length limits count code points, not bytes: "닫기" is 2 long, though it takes 6 bytes in UTF-8.
std::size_t code_points(std::string_view s) {
  return text::cp_len(s);
}

namespace detail {

void check_string_limits(const std::string& s, const Limits& l, const Path& path, Errors& errors) {
  if (!l.min_len && !l.max_len) return;
  const std::size_t n = code_points(s);
  // Both bounds are inclusive; a limit that is not set is not checked.
  if ((l.min_len && n < *l.min_len) || (l.max_len && n > *l.max_len)) errors.add(path.parts);
}

void check_number_limits(double v, const Limits& l, const Path& path, Errors& errors) {
  if ((l.minimum && v < *l.minimum) || (l.maximum && v > *l.maximum)) errors.add(path.parts);
}

// The flags pick which keywords apply. A list's limits may also hold lengths or bounds meant for
// its items, and these must not land on the array itself.
void add_limits_to_schema(Json& s, const Limits& l, bool is_string, bool is_array, bool is_number) {
  if (is_string) {
    if (l.min_len) s["minLength"] = *l.min_len;
    if (l.max_len) s["maxLength"] = *l.max_len;
  }
  if (is_array) {
    if (l.min_items) s["minItems"] = *l.min_items;
    if (l.max_items) s["maxItems"] = *l.max_items;
  }
  if (is_number) {
    if (l.minimum) s["minimum"] = *l.minimum;
    if (l.maximum) s["maximum"] = *l.maximum;
  }
}

std::optional<Json> bool_from_text(std::string_view t) {
  bool b = false;
  if (!parse_bool(t, b)) return std::nullopt;
  return Json(b);
}

std::optional<Json> int_from_text(std::string_view t) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be one number: "12" passes, while "", "12a", "+12" and values beyond 64
  // bits give nullopt.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return Json(v);
}

std::optional<Json> number_from_text(std::string_view t) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads "inf" and "nan", which JSON cannot express, hence the finite check.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return Json(v);
}

}  // namespace detail

namespace detail {

// For types without a text form; parse_query_into reports such a parameter as an error.
std::optional<Json> no_text(std::string_view) {
  return std::nullopt;
}

std::optional<Json> text_from_text(std::string_view t) {
  return Json(std::string(t));
}

// Accepts integers only, so 1.0 fails. Parsed JSON text holds non-negative integers as unsigned,
// while int_from_text produces signed ones, so positive values can arrive through either branch.
// The range needs lo <= 0 <= hi, since the unsigned branch checks only hi.
std::optional<std::int64_t> read_signed(const Json& j, std::int64_t lo, std::int64_t hi, Path& path,
                                        Errors& errors, const Limits& l) {
  if (!j.is_number_integer()) {
    errors.add(path.parts);
    return std::nullopt;
  }
  std::int64_t v = 0;
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    // Compared before the cast, because a value above the signed 64-bit maximum would otherwise
    // turn negative.
    if (u > static_cast<std::uint64_t>(hi)) {
      errors.add(path.parts);
      return std::nullopt;
    }
    v = static_cast<std::int64_t>(u);
  } else {
    v = j.get<std::int64_t>();
    if (v < lo || v > hi) {
      errors.add(path.parts);
      return std::nullopt;
    }
  }
  // A value outside the field's limits is recorded as an error but still returned; nullopt means
  // only a wrong type or a value outside lo to hi.
  check_number_limits(static_cast<double>(v), l, path, errors);
  return v;
}

std::optional<std::uint64_t> read_unsigned(const Json& j, std::uint64_t hi, Path& path,
                                           Errors& errors, const Limits& l) {
  if (!j.is_number_integer()) {
    errors.add(path.parts);
    return std::nullopt;
  }
  std::uint64_t u = 0;
  if (j.is_number_unsigned()) {
    u = j.get<std::uint64_t>();
  } else {
    const auto v = j.get<std::int64_t>();
    // Checked before the cast, which would turn -1 into the largest 64-bit value.
    if (v < 0) {
      errors.add(path.parts);
      return std::nullopt;
    }
    u = static_cast<std::uint64_t>(v);
  }
  if (u > hi) {
    errors.add(path.parts);
    return std::nullopt;
  }
  check_number_limits(static_cast<double>(u), l, path, errors);
  return u;
}

std::optional<double> read_number(const Json& j, Path& path, Errors& errors, const Limits& l) {
  // Integers count as numbers too, so 3 is read as 3.0.
  if (!j.is_number()) {
    errors.add(path.parts);
    return std::nullopt;
  }
  const double v = j.get<double>();
  check_number_limits(v, l, path, errors);
  return v;
}

void write_signed(std::int64_t v, Json& out) {
  out = v;
}

void write_unsigned(std::uint64_t v, Json& out) {
  out = v;
}

void write_number(double v, Json& out) {
  out = v;
}

void integer_schema(SchemaRegistry&, const Limits& l, Json& out) {
  out = {{"type", "integer"}};
  add_limits_to_schema(out, l, false, false, true);
}

void number_schema(SchemaRegistry&, const Limits& l, Json& out) {
  out = {{"type", "number"}};
  add_limits_to_schema(out, l, false, false, true);
}

const std::string* read_text(const Json& j, Path& path, Errors& errors) {
  if (!j.is_string()) {
    errors.add(path.parts);
    return nullptr;
  }
  // Points into j without copying, so it is valid only while j lives and is not changed.
  return &j.get_ref<const std::string&>();
}

void write_text(std::string_view v, Json& out) {
  out = std::string(v);
}

void enum_schema(const std::vector<std::string_view>& values, Json& out) {
  Json list = Json::array();
  for (const auto v : values) list.push_back(std::string(v));
  out = {{"type", "string"}, {"enum", list}};
}

namespace {

// What a list or map passes on to its items: the lengths and bounds, not the counts.
Limits item_limits(const Limits& l) {
  Limits out;
  out.min_len = l.min_len;
  out.max_len = l.max_len;
  out.minimum = l.minimum;
  out.maximum = l.maximum;
  return out;
}

}  // namespace

void parse_list(const Json& j, void* list, Path& path, Errors& errors, const Limits& l,
                const ListAccess& access, const Ops& item) {
  if (!j.is_array()) return errors.add(path.parts);
  // A list that is too short is still walked, so errors in its items are reported as well. One
  // that is too long returns before the reset and leaves the target as it was.
  if ((l.min_items && j.size() < *l.min_items) || (l.max_items && j.size() > *l.max_items)) {
    errors.add(path.parts);
    if (l.max_items && j.size() > *l.max_items) return;  // do not walk a flood of items
  }
  access.reset(list, j.size());
  const Limits each = item_limits(l);
  for (std::size_t i = 0; i < j.size(); ++i) {
    // The index is on the path for this item only, so a bad third item is named like "days.2".
    Path::Push push(path, std::to_string(i));
    item.parse(j[i], access.append(list), path, errors, each);
  }
}

void write_list(const void* list, Json& out, const ListAccess& access, const Ops& item) {
  out = Json::array();
  const std::size_t n = access.size(list);
  for (std::size_t i = 0; i < n; ++i) {
    Json value;
    item.write(access.at(list, i), value);
    out.push_back(std::move(value));
  }
}

void list_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out) {
  Json items;
  // With min_items 1 and max_len 5, maxLength 5 goes to the items here and minItems 1 to the array
  // below.
  item.schema(reg, item_limits(l), items);
  out = {{"type", "array"}, {"items", std::move(items)}};
  add_limits_to_schema(out, l, false, true, false);
}

void parse_map(const Json& j, void* map, Path& path, Errors& errors, const Limits& l,
               const MapAccess& access, const Ops& item) {
  if (!j.is_object()) return errors.add(path.parts);
  access.clear(map);
  for (auto it = j.begin(); it != j.end(); ++it) {
    Path::Push push(path, it.key());
    // Unlike a list, a map passes its limits on whole and does not check its own size, so item
    // counts apply to values that are lists.
    item.parse(it.value(), access.slot(map, it.key()), path, errors, l);
  }
}

void write_map(const void* map, Json& out, const MapAccess& access, const Ops& item) {
  out = Json::object();
  struct Context {
    Json& out;
    const Ops& item;
  } context{out, item};
  // The lambda captures nothing, so out and item reach it through the void pointer. The context
  // lives in this stack frame and must not be kept after the call.
  access.each(map, &context, [](void* c, const std::string& key, const void* value) {
    auto& ctx = *static_cast<Context*>(c);
    ctx.item.write(value, ctx.out[key]);
  });
}

void map_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out) {
  Json values;
  item.schema(reg, l, values);
  out = {{"type", "object"}, {"additionalProperties", std::move(values)}};
}

void parse_optional(const Json& j, void* optional, Path& path, Errors& errors, const Limits& l,
                    const OptionalAccess& access, const Ops& item) {
  // Null empties the optional without running the item's parser, so limits do not apply to it. An
  // absent key never gets here; parse_into handles that case.
  if (j.is_null()) return access.reset(optional);
  item.parse(j, access.engage(optional), path, errors, l);
}

void write_optional(const void* optional, Json& out, const OptionalAccess& access,
                    const Ops& item) {
  if (const void* value = access.get(optional)) return item.write(value, out);
  out = nullptr;
}

// A plain type is widened in place: "string" becomes ["string", "null"]. An enum goes to anyOf
// instead, since its value list would still exclude null, and so does a $ref or an empty schema,
// which has no type to widen.
void optional_schema(SchemaRegistry& reg, const Limits& l, const Ops& item, Json& out) {
  Json inner;
  item.schema(reg, l, inner);
  if (inner.contains("type") && inner["type"].is_string() && !inner.contains("enum")) {
    inner["type"] = Json::array({inner["type"], "null"});
    out = std::move(inner);
    return;
  }
  out = {{"anyOf", Json::array({inner, {{"type", "null"}}})}};
}

void parse_checked(const Json& j, void* out, const Ops& ops) {
  Path path;
  Errors errors;
  ops.parse(j, out, path, errors, Limits{});
  if (!errors.empty()) throw ValidationError(errors.fields());
}

void parse_body_into(std::string_view body, void* out, const Ops& ops) {
  std::optional<Json> j = parse_json(body);
  // Text that does not parse has no field to blame, so the list of fields is empty.
  if (!j) throw ValidationError({});
  parse_checked(*j, out, ops);
}

std::string write_body(const void* value, const Ops& ops) {
  Json j;
  ops.write(value, j);
  return dump_body(j);
}

}  // namespace detail

namespace {

void parse_string(const Json& j, void* v, Path& path, Errors& errors, const Limits& l) {
  if (!j.is_string()) return errors.add(path.parts);
  auto& out = *static_cast<std::string*>(v);
  // Stored before the length check, so a string that breaks its limits still ends up in the
  // output.
  out = j.get<std::string>();
  detail::check_string_limits(out, l, path, errors);
}

void write_string(const void* v, Json& out) {
  out = *static_cast<const std::string*>(v);
}

void string_schema(SchemaRegistry&, const Limits& l, Json& out) {
  out = {{"type", "string"}};
  detail::add_limits_to_schema(out, l, true, false, false);
}

void parse_bool(const Json& j, void* v, Path& path, Errors& errors, const Limits&) {
  // No coercion here: 1 and "true" fail. Query text is turned into a real boolean by
  // bool_from_text beforehand.
  if (!j.is_boolean()) return errors.add(path.parts);
  *static_cast<bool*>(v) = j.get<bool>();
}

void write_bool(const void* v, Json& out) {
  out = *static_cast<const bool*>(v);
}

void bool_schema(SchemaRegistry&, const Limits&, Json& out) {
  out = {{"type", "boolean"}};
}

void parse_any(const Json& j, void* v, Path&, Errors&, const Limits&) {
  *static_cast<Json*>(v) = j;
}

void write_any(const void* v, Json& out) {
  out = *static_cast<const Json*>(v);
}

void any_schema(SchemaRegistry&, const Limits&, Json& out) {
  // An empty schema allows any value, matching parse_any, which takes even null.
  out = Json::object();
}

}  // namespace

const Ops OpsOf<std::string>::ops{&parse_string, &write_string, &detail::text_from_text,
                                  &string_schema};
const Ops OpsOf<bool>::ops{&parse_bool, &write_bool, &detail::bool_from_text, &bool_schema};
// Query text for a free-form value stays a string: 5 arrives as "5", not as a number.
const Ops OpsOf<Json>::ops{&parse_any, &write_any, &detail::text_from_text, &any_schema};

SchemaRegistry::SchemaRegistry() : schemas_(std::make_unique<Json>(Json::object())) {}
SchemaRegistry::~SchemaRegistry() = default;

// Writes a reference and builds the model's schema on first use. Schemas are keyed by name alone,
// so two models sharing a name would share the first one's schema.
void SchemaRegistry::ref_into(const ModelBase& model, Json& out) {
  const std::string& name = model.name();
  if (!schemas_->contains(name) && !building_.count(name)) {
    // Marks the model as in progress, so one that contains itself gets a reference instead of
    // recursing without end.
    building_.insert(name);
    Json s;
    model.schema_into(*this, s);
    building_.erase(name);
    (*schemas_)[name] = std::move(s);
  }
  out = {{"$ref", "#/components/schemas/" + name}};
}

ModelBase::ModelBase(std::string name) : name_(std::move(name)) {}
ModelBase::~ModelBase() = default;

// Indexes the field under both names. emplace keeps an existing entry, so equal names are harmless
// and an earlier field wins a clash. The index holds plain pointers into objects owned by fields_,
// so fields must not be removed on their own.
void ModelBase::add(std::unique_ptr<FieldBase> field) {
  by_name_.emplace(field->wire, field.get());
  by_name_.emplace(field->name, field.get());
  fields_.push_back(std::move(field));
}

// Each key may be either name of a field. An absent field that is not required leaves its member
// untouched, so the default set by the struct survives.
void ModelBase::parse_into(const Json& j, void* out, Path& path, Errors& errors) const {
  if (!j.is_object()) return errors.add(path.parts);
  std::set<const FieldBase*> seen;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto found = by_name_.find(it.key());
    if (found == by_name_.end() || !seen.insert(found->second).second) {
      // Unknown, or the same field given under both of its names.
      errors.add(path.parts, it.key());
      continue;
    }
    Path::Push push(path, it.key());
    const FieldBase& f = *found->second;
    f.ops->parse(it.value(), f.member_of(out), path, errors, f.limits);
  }
  for (const auto& f : fields_) {
    // Missing fields are reported under their wire name, bad values under the key the sender used.
    if (f->is_required && !seen.count(f.get())) errors.add(path.parts, f->wire);
  }
}

void ModelBase::parse_whole(const Json& j, void* out) const {
  Path path;
  Errors errors;
  parse_into(j, out, path, errors);
  if (!errors.empty()) throw ValidationError(errors.fields());
}

// Turns the parameters into a JSON object and runs it through parse_into, so limits and required
// fields work as for a body. Unknown parameters are skipped here, whereas a body with unknown keys
// fails.
void ModelBase::parse_query_into(const std::multimap<std::string, std::string>& params,
                                 void* out) const {
  Json j = Json::object();
  Errors errors;
  Path path;
  for (const auto& [key, text] : params) {
    auto found = by_name_.find(key);
    if (found == by_name_.end()) continue;
    auto value = found->second->ops->from_text(text);
    if (!value) {
      errors.add(path.parts, key);
      // Left out of j, so a required field is also reported as missing; Errors drops the repeat
      // when both reports use the same name.
      continue;
    }
    // Equal keys come in insertion order, so the last value wins; a field given under both names
    // is still rejected by parse_into.
    j[key] = std::move(*value);
  }
  parse_into(j, out, path, errors);
  if (!errors.empty()) throw ValidationError(errors.fields());
}

void ModelBase::write_into(const void* in, Json& out) const {
  out = Json::object();
  // Every field is written, so an empty optional appears as null rather than being left out.
  for (const auto& f : fields_) f->ops->write(f->member_of(in), out[f->wire]);
}

void ModelBase::schema_into(SchemaRegistry& reg, Json& out) const {
  Json props = Json::object();
  Json required = Json::array();
  for (const auto& f : fields_) {
    Json s;
    f->ops->schema(reg, f->limits, s);
    if (f->description) s["description"] = *f->description;
    props[f->wire] = std::move(s);
    if (f->is_required) required.push_back(f->wire);
  }
  out = {{"type", "object"}, {"title", name_}, {"properties", props}};
  // Left out when empty, since older JSON Schema drafts do not allow an empty required list.
  if (!required.empty()) out["required"] = required;
  // Mirrors parse_into, which reports unknown keys as errors.
  out["additionalProperties"] = false;
}

}  // namespace vl::contract
