-- Settings, the event log, the AI cost ledger, notifications and daily usage counters.

CREATE TABLE settings (
  key TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- AUTOINCREMENT: event ids are stream cursors, so an id must never come back after the newest
-- event was deleted.
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL
    CHECK (entity_type IN ('document', 'post', 'publish_job', 'folder', 'engine')),
  entity_id TEXT,
  type TEXT NOT NULL,
  level TEXT NOT NULL DEFAULT 'info' CHECK (level IN ('debug', 'info', 'warn', 'error')),
  message TEXT,
  payload TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);
CREATE INDEX events_by_entity ON events (entity_type, entity_id, id);
-- Streams that follow every entity of a type.
CREATE INDEX events_by_type ON events (entity_type, id);

-- post_id and document_id carry no foreign key: what a call cost stays a fact after its post or
-- document is gone.
CREATE TABLE token_usage (
  id TEXT NOT NULL PRIMARY KEY,
  post_id TEXT,
  document_id TEXT,
  purpose TEXT NOT NULL
    CHECK (purpose IN ('outline', 'writing', 'assemble', 'gate', 'embedding', 'vision',
                       'other')),
  model TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cost_usd REAL NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX token_usage_by_post ON token_usage (post_id);
CREATE INDEX token_usage_by_time ON token_usage (created_at);

CREATE TABLE notifications (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('publish_done', 'publish_failed', 'update', 'notice')),
  level TEXT NOT NULL CHECK (level IN ('ok', 'info', 'warn', 'error')),
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  link TEXT,
  source_key TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  read_at TEXT
);

CREATE TABLE app_usage_daily (
  day TEXT NOT NULL,
  event TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (day, event)
);
