/*
 * Brings a database's schema up to date from a directory of numbered SQL files and records the
 * applied ones in a ledger table. migrate loads and checks the files, reads the ledger, and stops
 * if the ledger names a version the files lack. It then walks the files in version order,
 * comparing checksums for those already applied and running the others. Each file runs in one
 * transaction together with its ledger row. Its text is cut by split_statements and compiled piece
 * by piece in run_statements.
 */
#include "db/migrate.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/sqlite_detail.hpp"
#include "db/transaction.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"

namespace vl::db {

namespace {

constexpr log::Logger migrate_log("vellora.db.migrate");

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Returns a view into `s`, empty when there is nothing but white space. For " a b\n" begin is 1
// and end is 3, which gives the three bytes "a b".
std::string_view trim(std::string_view s) {
  const auto begin = s.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(kWhiteSpace);
  return s.substr(begin, end - begin + 1);
}

// A plain range test, because std::isdigit is undefined for negative char values, which bytes of
// non-ASCII names can be.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the line starting at `pos`, its line break included (LF, CR LF or a lone CR).
std::size_t line_end(std::string_view text, std::size_t pos) {
  const std::size_t brk = text.find_first_of("\r\n", pos);
  if (brk == std::string_view::npos) return text.size();
  if (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') return brk + 2;
  return brk + 1;
}

std::string cut_code_points(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and are not counted, so the cut falls before a
    // whole character. With a limit of 2, three characters of three bytes each are cut at byte 6.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == limit) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

// `^(\d{4})_([a-z0-9_]+)\.sql$`, digits being ASCII digits only.
std::optional<int> version_from_file_name(std::string_view name) {
  constexpr std::string_view kExtension = ".sql";
  // The shortest name has 5 + 1 + 4 = 10 bytes: digits and underscore, one label character, the
  // extension. This test goes first so that the reads of the first five bytes stay in range.
  if (name.size() < 5 + 1 + kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  if (!std::all_of(name.begin(), name.begin() + 4, is_digit) || name[4] != '_') return std::nullopt;
  const std::string_view label = name.substr(5, name.size() - 5 - kExtension.size());
  const bool label_ok = std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
  });
  if (!label_ok) return std::nullopt;
  // "0012_add_index.sql" gives 12.
  return (name[0] - '0') * 1000 + (name[1] - '0') * 100 + (name[2] - '0') * 10 + (name[3] - '0');
}

// Windows does not tell "X.SQL" from "x.sql"; such a file must be refused by name, not skipped.
bool has_sql_extension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".sql";
}

// Well-formed UTF-8 without NUL bytes (SQLite stops reading at a NUL).
bool is_utf8_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && text::is_valid_utf8(s);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty buffer sets the fail bit on `text`, not on `in`, so an empty file comes
  // back as an empty string. Binary mode leaves line breaks as stored.
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    throw std::runtime_error("cannot read migration file " + platform::path_to_utf8(path));
  }
  return text.str();
}

std::string bracketed(const std::vector<int>& versions) {
  std::string out = "[";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(versions[i]);
  }
  return out + "]";
}

constexpr const char* kLedgerDdl =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "checksum TEXT NOT NULL, "
    "applied_at TEXT NOT NULL)";

// A COMMIT or ROLLBACK inside a migration would end the runner's transaction and leave the rest of
// the migration and its ledger row outside it; SQLite refuses them at prepare time while this
// guard is up.
class TransactionControlRefused {
 public:
  // A connection has a single authorizer, and the destructor clears it without restoring an
  // earlier one, so these guards must not be nested.
  explicit TransactionControlRefused(Db& db) : db_(db.handle()) {
    sqlite3_set_authorizer(db_, &refuse, nullptr);
  }
  ~TransactionControlRefused() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  TransactionControlRefused(const TransactionControlRefused&) = delete;
  TransactionControlRefused& operator=(const TransactionControlRefused&) = delete;

 private:
  static int refuse(void*, int action, const char*, const char*, const char*, const char*) {
    // Savepoints are covered too, including RELEASE and ROLLBACK TO.
    return action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT ? SQLITE_DENY : SQLITE_OK;
  }
  sqlite3* db_;
};

// Every statement of the text, not just the first: two statements can share a line.
void run_statements(Db& db, std::string_view sql) {
  sqlite3* handle = db.handle();
  // Each statement is compiled only after the one before it has run, so it can use a table that
  // one created. prepare_next shortens `sql` until nothing is left.
  while (detail::StatementHandle stmt = detail::prepare_next(handle, sql)) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) detail::throw_error(handle, rc);
  }
}

void apply(Db& db, const Migration& m) {
  try {
    // Splitting comes before the transaction, so text with an unfinished statement is refused
    // before any of it runs.
    const std::vector<std::string> statements = split_statements(m.sql);
    Transaction tx(db);
    {
      // The guard is confined to this block because it would refuse the runner's own COMMIT as
      // well.
      TransactionControlRefused guard(db);
      for (const auto& statement : statements) run_statements(db, statement);
    }
    // Written in the same transaction as the migration, so the ledger and the schema change are
    // committed together. Later runs compare the file against this checksum.
    db.exec(
        "INSERT INTO schema_migrations (version, name, checksum, applied_at) VALUES (?, ?, ?, ?)",
        {m.version, m.name, m.checksum, utc_now()});
    tx.commit();
  } catch (const std::exception& e) {
    // The refusal texts do not name the file; this line does.
    migrate_log.exception("마이그레이션 실패", e, {{"version", m.version}, {"name", m.name}});
    // Rethrown so that migrate stops here; later files may build on this one.
    throw;
  }
}

}  // namespace

std::filesystem::path default_migrations_dir() {
  return shipped_data_dir() / "migrations";
}

std::string migration_checksum(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair and keeps a lone CR, so "a\r\nb" and "a\nb" hash alike. With
    // the trim, blank space at either end does not count. Changing these rules would make
    // migrations already in a ledger look edited.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified.push_back(text[i]);
  }
  return sha256_hex(trim(unified));
}

std::vector<Migration> discover_migrations(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    throw MigrationError("마이그레이션 디렉터리가 없다: " + platform::path_to_utf8(dir));
  }
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::error_code type_ec;
    // If the type cannot be read this is false, and the entry stays in the list instead of
    // vanishing unnoticed.
    if (entry.is_directory(type_ec)) continue;
    std::string name = platform::path_to_utf8(entry.path().filename());
    if (has_sql_extension(name)) files.emplace_back(std::move(name), entry.path());
  }
  // Accepted names start with four digits, so name order is version order: "0002_b.sql" comes
  // before "0010_a.sql". The duplicate check below needs equal versions side by side, and migrate
  // applies files in this order.
  std::sort(files.begin(), files.end());

  std::vector<Migration> out;
  for (const auto& [file_name, path] : files) {
    const std::optional<int> version = version_from_file_name(file_name);
    if (!version) throw MigrationError("파일명 규약 위반(NNNN_name.sql): " + file_name);
    std::string name = file_name.substr(0, file_name.size() - 4);
    if (!out.empty() && out.back().version == *version) {
      throw MigrationError(
          fmt::format("버전 {:04d} 가 중복됐다: {}, {}", *version, out.back().name, file_name));
    }
    std::string sql = read_file(path);
    if (!is_utf8_text(sql)) {
      throw MigrationError("마이그레이션 파일이 UTF-8 텍스트가 아니다: " + file_name);
    }
    std::string checksum = migration_checksum(sql);
    out.push_back(Migration{*version, std::move(name), std::move(sql), std::move(checksum)});
  }
  return out;
}

// Creates the ledger when it is missing, so a fresh database gives an empty map rather than an
// error, and the call may write to the file.
std::map<int, std::string> applied_migrations(Db& db) {
  db.exec(kLedgerDdl);
  std::map<int, std::string> out;
  for (const Row& row : db.query("SELECT version, checksum FROM schema_migrations")) {
    out.emplace(row.get<int>("version"), row.get<std::string>("checksum"));
  }
  return out;
}

// A version is pending when the ledger lacks it, even if higher ones are applied: files 1, 2, 3
// with 1 and 3 applied give 2. Checksums are not compared here.
std::vector<int> pending_versions(const std::vector<Migration>& found,
                                  const std::map<int, std::string>& applied) {
  std::vector<int> out;
  for (const auto& m : found) {
    if (!applied.contains(m.version)) out.push_back(m.version);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> split_statements(std::string_view sql) {
  std::vector<std::string> out;
  std::string buffer;
  for (std::size_t pos = 0; pos < sql.size();) {
    const std::size_t end = line_end(sql, pos);
    buffer.append(sql.substr(pos, end - pos));
    pos = end;
    // sqlite3_complete wants a final semicolon outside strings, comments and trigger bodies, so a
    // CREATE TRIGGER spanning lines stays whole until its END;. Two statements on one line stay
    // together, and run_statements separates them.
    if (sqlite3_complete(buffer.c_str())) {
      const std::string_view statement = trim(buffer);
      if (!statement.empty()) out.emplace_back(statement);
      buffer.clear();
    }
  }
  const std::string_view rest = buffer;
  for (std::size_t pos = 0; pos < rest.size();) {
    const std::size_t end = line_end(rest, pos);
    const std::string_view line = trim(rest.substr(pos, end - pos));
    pos = end;
    // After the last complete statement only blank lines and "--" lines may follow. Other text, a
    // block comment included, is refused.
    if (!line.empty() && !line.starts_with("--")) {
      throw MigrationError("세미콜론으로 끝나지 않은 문장이 남았다: " + cut_code_points(line, 60));
    }
  }
  return out;
}

std::vector<int> migrate(Db& db, const std::filesystem::path& dir) {
  // The files are loaded and validated before the database is touched, so a bad directory leaves
  // even the ledger table uncreated.
  const std::vector<Migration> found = discover_migrations(dir);
  const std::map<int, std::string> ledger = applied_migrations(db);

  std::set<int> shipped;
  for (const auto& m : found) shipped.insert(m.version);
  std::vector<int> unknown;
  for (const auto& [version, checksum] : ledger) {
    if (!shipped.contains(version)) unknown.push_back(version);
  }
  // With 1, 2 and 3 in the ledger and files for 1 and 2, this throws naming [3] before a migration
  // runs.
  if (!unknown.empty()) {
    throw MigrationError("DB 에 적용된 마이그레이션 " + bracketed(unknown) +
                         " 이 코드에 없다. 구버전 앱이 신버전 데이터를 여는 상황일 수 있어 "
                         "중단한다.");
  }

  // Collects only what this call applies; it stays empty when the schema is up to date.
  std::vector<int> applied;
  for (const auto& m : found) {
    if (const auto it = ledger.find(m.version); it != ledger.end()) {
      if (it->second != m.checksum) {
        throw MigrationError(m.name +
                             " 이 적용 후 수정됐다. 이미 적용된 마이그레이션은 고치지 말고 새 "
                             "파일을 추가한다.");
      }
      continue;
    }
    apply(db, m);
    // Reached only after apply has committed, so a version listed here is also in the ledger.
    applied.push_back(m.version);
    migrate_log.info("마이그레이션 적용", {{"version", m.version}, {"name", m.name}});
  }
  return applied;
}

}  // namespace vl::db
