#include "db/connection.hpp"

#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "db/sqlite_detail.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"

namespace vl::db {

namespace detail {

// sqlite3_errmsg describes the latest failure on the connection, so call this before another
// SQLite call there replaces the message. Without a connection the text comes from the code alone.
void throw_error(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(rc, message ? message : sqlite3_errstr(rc));
}

// Making the path absolute also keeps a file really named ":memory:" from being taken for the
// in-memory database, since the name then carries its directory.
std::string filename_for(const std::filesystem::path& file) {
  return platform::path_to_utf8(std::filesystem::absolute(file));
}

Handle open_handle(const std::filesystem::path& file, Access access) {
  const std::string name = file.empty() ? std::string(":memory:") : filename_for(file);
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI; NOMUTEX because a connection is used by one thread at a time.
  const int mode = access == Access::read_only ? SQLITE_OPEN_READONLY
                                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the code is checked: SQLite usually hands back a connection even when
  // opening fails, and it must still be closed and can supply the message. Null means there was no
  // memory for one.
  Handle handle(raw);
  if (!handle) throw SqliteError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  check(handle.get(), rc);
  sqlite3_extended_result_codes(handle.get(), 1);
  return handle;
}

// Compiles the first statement in `sql` and moves the view past it, so repeated calls walk through
// a script: "A; B" gives A and leaves " B". Null with an emptied view means no statement was left.
StatementHandle prepare_next(sqlite3* db, std::string_view& sql) {
  // SQLite stops reading at a NUL byte, which would drop the rest of the text in silence.
  if (sql.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("SQL text contains a NUL byte");
  }
  // SQLite takes the length as an int, so a longer text would not survive the cast below.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    throw SqliteError(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
  }
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
    StatementHandle stmt(raw);
    check(db, rc);
    const auto used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    sql.remove_prefix(used);
    // Success with a null statement means the text just read held only blanks or comments, so the
    // loop looks further.
    if (stmt) return stmt;
    // Without progress the loop would never end.
    if (used == 0) break;
  }
  sql = {};
  return nullptr;
}

std::int64_t as_int64(const Value& v, std::string_view column) {
  if (const auto* i = std::get_if<std::int64_t>(&v.storage())) return *i;
  throw std::runtime_error(
      fmt::format("column '{}' holds {}, not integer", column, type_name(v.type())));
}

// Widening an integer can round it once its magnitude passes 2^53.
double as_double(const Value& v, std::string_view column) {
  if (const auto* d = std::get_if<double>(&v.storage())) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v.storage())) return static_cast<double>(*i);
  throw std::runtime_error(
      fmt::format("column '{}' holds {}, not real", column, type_name(v.type())));
}

// The reference points into `v`, so it is good only while that value lives unchanged; convert
// copies from it.
const std::string& as_text(const Value& v, std::string_view column) {
  if (const auto* s = std::get_if<std::string>(&v.storage())) return *s;
  throw std::runtime_error(
      fmt::format("column '{}' holds {}, not text", column, type_name(v.type())));
}

const Blob& as_blob(const Value& v, std::string_view column) {
  if (const auto* b = std::get_if<Blob>(&v.storage())) return *b;
  throw std::runtime_error(
      fmt::format("column '{}' holds {}, not blob", column, type_name(v.type())));
}

// convert calls this when std::in_range fails, for example for 300 asked for as std::uint8_t.
void throw_out_of_range(std::string_view column, std::int64_t value) {
  throw std::out_of_range(
      fmt::format("column '{}' holds {}, out of range for the asked type", column, value));
}

}  // namespace detail

namespace {

// Pragmas are per connection: set on every open, never in a migration.
void set_connection_pragmas(Db& db) {
  // Comes first so that the statements after it can wait up to 5 s for another connection's lock.
  db.exec("PRAGMA busy_timeout = 5000");
  db.exec("PRAGMA foreign_keys = ON");
  // An empty path means an in-memory database, which cannot use a write-ahead log.
  if (!db.path().empty()) {
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
  }
}

// SQLite's report as one bounded line of well-formed text, without the header naming the schema.
std::string problem_text(std::string_view report) {
  constexpr std::string_view kSchemaHeader = "*** in database main ***\n";
  if (report.starts_with(kSchemaHeader)) report.remove_prefix(kSchemaHeader.size());
  // A damaged file can put stray bytes into the report, so it is repaired before it is cut by code
  // points.
  const std::string repaired = text::repair_utf8(report);
  return std::string(text::cp_cut(repaired, kStartProblemLimit));
}

// The first problem quick_check reports; empty when it answers "ok".
std::string first_quick_check_problem(Db& db) {
  const auto answer = db.scalar<std::optional<std::string>>("PRAGMA quick_check(1)");
  // An empty optional is not equal to "ok", so a missing or NULL answer counts as a problem
  // instead of passing.
  if (answer == "ok") return {};
  return problem_text(answer.value_or("quick_check gave no answer"));
}

}  // namespace

// The base class is initialised first, so the message is formatted while `file_` and `problem_`
// still hold their values; the moves into the members come after.
StartRefused::StartRefused(StartRefusal kind_, std::filesystem::path file_, std::string problem_)
    : std::runtime_error(fmt::format(
          "{} ({}): {}", kind_ == StartRefusal::damaged ? "damaged database" : "read-only database",
          platform::path_to_utf8(file_), problem_)),
      kind(kind_),
      file(std::move(file_)),
      problem(std::move(problem_)) {}

const char* type_name(Value::Type t) {
  switch (t) {
    case Value::Type::null:
      return "null";
    case Value::Type::integer:
      return "integer";
    case Value::Type::real:
      return "real";
    case Value::Type::text:
      return "text";
    case Value::Type::blob:
      return "blob";
  }
  return "null";
}

// ---- Row

bool Row::has(std::string_view column) const {
  for (const auto& c : *columns_) {
    if (c == column) return true;
  }
  return false;
}

// get<T>(index) relies on this check, because it goes on to index the column names unchecked.
const Value& Row::at(std::size_t index) const {
  if (index >= values_.size()) {
    throw std::out_of_range(
        fmt::format("no column at index {} (row has {})", index, values_.size()));
  }
  return values_[index];
}

// The match is exact, case included. When two columns share a name the first one wins, and the
// later one is reached by index.
const Value& Row::at(std::string_view column) const {
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) return values_[i];
  }
  throw std::out_of_range(fmt::format("no column named '{}' in the row", column));
}

// ---- Statement

Statement::Statement(Db& db, std::string_view sql) : db_(db.handle()) {
  std::string_view rest = sql;
  detail::StatementHandle first = detail::prepare_next(db_, rest);
  if (!first) throw std::invalid_argument("no SQL statement in: " + std::string(sql.substr(0, 80)));
  // Preparing the rest may fail (it can name tables the first statement creates); either way
  // there is more than one statement.
  bool more = false;
  try {
    // The second statement is compiled just to learn whether it exists, then dropped. "SELECT 1;
    // -- done" passes, since a comment compiles to nothing.
    more = detail::prepare_next(db_, rest) != nullptr;
  } catch (const SqliteError&) {
    more = true;
  }
  if (more) {
    throw std::invalid_argument("more than one SQL statement in: " +
                                std::string(sql.substr(0, 80)));
  }
  // Released last: the destructor does not run when a constructor throws, so until here the handle
  // is what finalizes the statement.
  stmt_ = first.release();
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), columns_(std::move(other.columns_)) {
  // The moved-from object then finalizes null, which SQLite ignores.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    columns_ = std::move(other.columns_);
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(Params params) {
  // SQLite refuses new bindings on a statement that was stepped and not reset.
  reset();
  sqlite3_clear_bindings(stmt_);
  const auto values = params.values();
  const int expected = sqlite3_bind_parameter_count(stmt_);
  // SQLite would read an unbound parameter as NULL without complaint, so a mismatch is refused
  // here. The expected count is the highest parameter number: a lone ?3 asks for three values.
  if (static_cast<std::size_t>(expected) != values.size()) {
    throw std::invalid_argument(fmt::format("statement takes {} parameters, {} given: {}", expected,
                                            values.size(), sqlite3_sql(stmt_)));
  }
  for (int i = 0; i < expected; ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to ?1.
    const int index = i + 1;
    const int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_, index, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes; Params is only a view, and its values
            // may be gone by the time the statement is stepped.
            return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          } else {
            // data() of an empty string is not null, so an empty blob stays a blob, not NULL.
            return sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(),
                                       SQLITE_TRANSIENT);
          }
        },
        values[static_cast<std::size_t>(i)].storage());
    detail::check(db_, rc);
  }
  return *this;
}

// Anything but a row or completion becomes an exception, a lock still held after the busy timeout
// included. The statement is reset first, so it can be bound and run again.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read the message before reset, which may replace it.
  SqliteError error(rc, sqlite3_errmsg(db_));
  sqlite3_reset(stmt_);
  throw error;
}

// Copies the current row, so call it only after step() returned true. The column names are read
// once per Statement and shared by its rows, which stay valid after the next step.
Row Statement::row() {
  const int n = sqlite3_column_count(stmt_);
  if (!columns_) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      if (!name) throw std::bad_alloc();
      names->emplace_back(name);
    }
    columns_ = std::move(names);
  }
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The type is asked for before the value is read, because a converting read can change the
    // answer.
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(stmt_, i));
        break;
      case SQLITE_TEXT: {
        // The text is fetched before its length, since fetching may convert it and the length must
        // be that of the converted form. Passing the length keeps embedded NUL bytes.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        values.emplace_back(std::string(text ? text : "", text ? size : 0));
        break;
      }
      case SQLITE_BLOB: {
        // SQLite returns a null pointer for a zero-length blob; it still becomes an empty Blob,
        // not NULL.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
        values.emplace_back(Blob{std::string(data ? data : "", data ? size : 0)});
        break;
      }
      default:
        values.emplace_back(nullptr);
        break;
    }
  }
  return Row(columns_, std::move(values));
}

void Statement::reset() {
  // The returned code is ignored because it repeats the failure of the last step, which step() has
  // already thrown.
  sqlite3_reset(stmt_);
}

std::int64_t Statement::run(Params params) {
  bind(params);
  // Example: with a total of 7, CREATE TABLE leaves it at 7 and gives 0, while an UPDATE of three
  // rows without triggers raises it to 10 and gives 3.
  const auto before = sqlite3_total_changes64(db_);
  while (step()) {
  }
  // sqlite3_changes64 keeps the count of the last DML statement, so DDL would report it again.
  const std::int64_t changed = sqlite3_total_changes64(db_) == before ? 0 : sqlite3_changes64(db_);
  reset();
  return changed;
}

std::vector<Row> Statement::query(Params params) {
  bind(params);
  std::vector<Row> rows;
  while (step()) rows.push_back(row());
  reset();
  return rows;
}

std::optional<Row> Statement::query_one(Params params) {
  bind(params);
  std::optional<Row> out;
  if (step()) out = row();
  // Rows after the first are abandoned. Without the reset the statement would stay active and keep
  // its read transaction open.
  reset();
  return out;
}

// ---- Db

Db::~Db() {
  // Closing tolerates null, and also statements not yet finalized: the connection then lingers
  // until the last one is gone, so a Statement may be destroyed after its Db.
  sqlite3_close_v2(handle_);
}

// A Statement holds the raw connection and not the Db, so it keeps working after this move.
Db::Db(Db&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

std::int64_t Db::exec(std::string_view sql, Params params) {
  // The temporary Statement is finalized when the call returns, so the text is compiled anew each
  // time; prepare() avoids that in loops.
  return prepare(sql).run(params);
}

std::vector<Row> Db::query(std::string_view sql, Params params) {
  return prepare(sql).query(params);
}

std::optional<Row> Db::query_one(std::string_view sql, Params params) {
  return prepare(sql).query_one(params);
}

Statement Db::prepare(std::string_view sql) {
  return Statement(*this, sql);
}

std::int64_t Db::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(handle_);
}

bool Db::in_transaction() const {
  // SQLite is asked rather than a flag kept here, because some errors make it roll back by itself.
  return sqlite3_get_autocommit(handle_) == 0;
}

Db connect(const std::filesystem::path& file) {
  Db db(detail::open_handle(file).release(), file);
  set_connection_pragmas(db);
  return db;
}

Db connect_checked(const std::filesystem::path& file, Access access, StartCheck check) {
  Db db(detail::open_handle(file, access).release(), file);
  // Closing the last connection would otherwise fold the write-ahead log into a refused file.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db.handle(), 5000);
  try {
    // SQLite falls back to reading only, without a word, when the file refuses writing.
    if (sqlite3_db_readonly(db.handle(), "main") == 1) {
      throw StartRefused(StartRefusal::read_only, file, "SQLite opened the file for reading only");
    }
    if (check == StartCheck::header) {
      // Reading the schema reads the header: garbage and foreign files fail here.
      db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_schema");
    } else if (std::string problem = first_quick_check_problem(db); !problem.empty()) {
      // StartRefused is not an SqliteError, so the handler below does not catch it.
      throw StartRefused(StartRefusal::damaged, file, std::move(problem));
    }
  } catch (const SqliteError& e) {
    // The primary code folds the extended ones together: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xff is 11, SQLITE_CORRUPT.
    switch (e.primary_code()) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        throw StartRefused(StartRefusal::damaged, file, problem_text(e.what()));
      case SQLITE_READONLY:  // a write-ahead log that cannot be made beside the file, for one
        throw StartRefused(StartRefusal::read_only, file, problem_text(e.what()));
      default:
        // Other failures, such as a busy file, say nothing about damage and stay SqliteError.
        throw;
    }
  }
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  set_connection_pragmas(db);
  return db;
}

}  // namespace vl::db
