#include "startup.hpp"

#include "db/session.hpp"

namespace vl {

void run_startup_tasks(const Settings& s) {
  // 1. The database: folder, pre-migration copy, migrations.
  db::configure(s.db_path());
  // Later steps, in this order, join here as their areas land: interrupted publish jobs, then
  // stranded folders, the start count, vl-selectors, vl-notices, vl-llm-warmup (packaged only),
  // the style worker.
}

}  // namespace vl
