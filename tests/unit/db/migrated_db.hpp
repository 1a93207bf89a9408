#pragma once
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

// A database file in its own temp folder with every shipped migration applied.
struct MigratedDb {
  TempDir dir{"vl-schema"};
  db::Db db = db::connect(dir / "vellora.sqlite3");
  MigratedDb() {
    LogCapture quiet;  // keeps the per-test migration lines out of the output
    db::migrate(db);
  }
};

}  // namespace vl::test
