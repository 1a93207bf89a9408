-- The ledger of applied migrations. The runner creates the same table before it reads the ledger,
-- so on a new database this only records itself.
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  checksum TEXT NOT NULL,
  applied_at TEXT NOT NULL
);
