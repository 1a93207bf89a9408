#pragma once
// One SQLite connection with bound parameters and rows addressable by column name.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vl::db {

// Raw bytes for BLOB columns; a distinct type so that text is never stored as a blob by accident.
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

template <class T>
concept SqlInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                     !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// One SQL value: a bound parameter or a column of a result row.
class Value {
 public:
  enum class Type { null, integer, real, text, blob };

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(std::nullopt_t) : v_(nullptr) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  template <SqlInteger I>
  Value(I i) : v_(to_int64(i)) {}
  Value(double d) : v_(d) {}
  // A null pointer is SQL NULL rather than a crash.
  Value(const char* s) : v_(nullptr) {
    if (s) v_ = std::string(s);
  }
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value(nullptr)) {}
  Value(char) = delete;

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::null; }
  const std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>& storage() const {
    return v_;
  }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <class I>
  static std::int64_t to_int64(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<I>(std::numeric_limits<std::int64_t>::max())) {
        throw std::out_of_range("integer too large for SQLite: " + std::to_string(i));
      }
    }
    return static_cast<std::int64_t>(i);
  }

  std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob> v_;
};

const char* type_name(Value::Type t);

// The parameters of one call: a view, so build it in the call (`db.exec(sql, {a, b})`).
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Value> values) : values_(values.begin(), values.size()) {}
  Params(const std::vector<Value>& values) : values_(values) {}
  Params(std::span<const Value> values) : values_(values) {}
  std::span<const Value> values() const { return values_; }

 private:
  std::span<const Value> values_;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

std::int64_t as_int64(const Value& v, std::string_view column);
double as_double(const Value& v, std::string_view column);
const std::string& as_text(const Value& v, std::string_view column);
const Blob& as_blob(const Value& v, std::string_view column);
[[noreturn]] void throw_out_of_range(std::string_view column, std::int64_t value);

// Strict conversions: a stored type that does not fit the asked type is a bug, not data to
// coerce; integers widen to floating point.
template <class T>
T convert(const Value& v, std::string_view column) {
  if constexpr (is_optional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return convert<typename T::value_type>(v, column);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return as_int64(v, column) != 0;
  } else if constexpr (SqlInteger<T>) {
    const std::int64_t i = as_int64(v, column);
    if (!std::in_range<T>(i)) throw_out_of_range(column, i);
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(as_double(v, column));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return as_text(v, column);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return as_blob(v, column);
  } else {
    static_assert(!sizeof(T), "no conversion from an SQL value to this type");
  }
}
}  // namespace detail

// One result row. Asking for a column that is not there throws std::out_of_range.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  bool has(std::string_view column) const;
  const Value& at(std::size_t index) const;
  const Value& at(std::string_view column) const;
  bool is_null(std::string_view column) const { return at(column).is_null(); }

  template <class T>
  T get(std::string_view column) const {
    return detail::convert<T>(at(column), column);
  }
  template <class T>
  T get(std::size_t index) const {
    const Value& v = at(index);
    return detail::convert<T>(v, (*columns_)[index]);
  }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

// An SQLite failure: `code` is the extended result code, what() is sqlite3_errmsg.
struct SqliteError : std::runtime_error {
  SqliteError(int code_, const std::string& message) : std::runtime_error(message), code(code_) {}
  int code;
  int primary_code() const { return code & 0xff; }
};

class Statement;

// How a file is opened; read_only lets a test meet a file that SQLite can only read.
enum class Access { read_write, read_only };

// Owns one connection; move-only, closed on destruction. Used by one thread at a time.
// How much of the file the start reads before trusting it.
enum class StartCheck {
  whole_file,  // PRAGMA quick_check: time in proportion to the file's size
  header,      // the header and the schema: a file that is no database at all
};

class Db {
 public:
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one statement to its end; returns the rows it changed (0 for anything but DML).
  std::int64_t exec(std::string_view sql, Params params = {});
  std::vector<Row> query(std::string_view sql, Params params = {});
  std::optional<Row> query_one(std::string_view sql, Params params = {});
  // The first column of the first row; with an optional T, no row gives nullopt.
  template <class T>
  T scalar(std::string_view sql, Params params = {});

  Statement prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // Empty for an in-memory database.
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return handle_; }

 private:
  friend Db connect(const std::filesystem::path& file);
  friend Db connect_checked(const std::filesystem::path& file, Access access, StartCheck check);
  Db(sqlite3* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
};

// Opens `file` (created if missing), or a private in-memory database when empty, in autocommit
// mode with foreign keys on and a 5 s busy timeout; a file database runs in WAL mode.
Db connect(const std::filesystem::path& file = {});

// Why the engine does not start on a database file.
enum class StartRefusal {
  damaged,    // PRAGMA quick_check reports a problem, or SQLite cannot read it as a database
  read_only,  // SQLite could open it for reading only
};

// The file was refused and left as it was found.
struct StartRefused : std::runtime_error {
  StartRefused(StartRefusal kind_, std::filesystem::path file_, std::string problem_);
  StartRefusal kind;
  std::filesystem::path file;
  std::string problem;  // SQLite's first report, at most kStartProblemLimit code points
};
inline constexpr std::size_t kStartProblemLimit = 200;

// connect() for the start: before anything is written to the file (the journal mode, a checkpoint
// when the connection closes), refuses a file SQLite can only read and one that the check finds
// damaged.
Db connect_checked(const std::filesystem::path& file, Access access = Access::read_write,
                   StartCheck check = StartCheck::whole_file);

// A prepared statement for hot loops: prepare once, then run or query with new parameters.
// Holds exactly one statement; more than one in the text is refused rather than dropped.
class Statement {
 public:
  Statement(Db& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets and binds every parameter; the count must match the statement's.
  Statement& bind(Params params);
  // True when a row is ready for row().
  bool step();
  Row row();
  void reset();

  std::int64_t run(Params params = {});
  std::vector<Row> query(Params params = {});
  std::optional<Row> query_one(Params params = {});

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<const std::vector<std::string>> columns_;
};

template <class T>
T Db::scalar(std::string_view sql, Params params) {
  std::optional<Row> row = query_one(sql, params);
  if constexpr (detail::is_optional<T>::value) {
    if (!row) return std::nullopt;
  } else {
    if (!row) throw std::runtime_error("query returned no row: " + std::string(sql.substr(0, 80)));
  }
  return row->get<T>(std::size_t{0});
}

}  // namespace vl::db
