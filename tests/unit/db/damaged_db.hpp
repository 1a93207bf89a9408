#pragma once
// Databases made by the shipped migrations, then damaged or examined the way start-up sees them.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

// Creates `file` with every shipped migration applied and enough settings rows that the middle
// of the settings table's root page holds cells, not free space. Closing the connection moves the
// write-ahead log into the file.
inline void make_migrated_database(const std::filesystem::path& file) {
  LogCapture quiet;
  db::Db db = db::connect(file);
  db::migrate(db);
  for (int i = 0; i < 60; ++i) {
    db.exec("INSERT INTO settings (key, value, updated_at) VALUES (?, 'value', ?)",
            {"key_" + std::to_string(1000 + i), "2026-01-01T00:00:00.000+00:00"});
  }
}

// Overwrites 64 bytes in the middle of the settings table's root page.
inline void damage_settings_page(const std::filesystem::path& file) {
  std::int64_t page_size = 0;
  std::int64_t root = 0;
  {
    db::Db db = db::connect(file);
    page_size = db.scalar<std::int64_t>("PRAGMA page_size");
    root = db.scalar<std::int64_t>(
        "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((root - 1) * page_size + page_size / 2);
  const std::string garbage(64, '\xff');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// What `PRAGMA integrity_check` says of `file`, or SQLite's error when it cannot read it.
inline std::vector<std::string> integrity_report(const std::filesystem::path& file) {
  std::vector<std::string> out;
  try {
    db::Db db = db::connect(file);
    for (const auto& row : db.query("PRAGMA integrity_check")) {
      out.push_back(row.get<std::string>(0));
    }
  } catch (const db::SqliteError& e) {
    out.push_back(e.what());
  }
  return out;
}

}  // namespace vl::test
