-- Posts and the blog folders they are written from. Value lists are CHECKed here, except
-- posts.post_type: its list belongs to the wire contract so that a new type needs no migration.

CREATE TABLE posts (
  id TEXT NOT NULL PRIMARY KEY,
  topic TEXT NOT NULL,
  keywords TEXT NOT NULL,
  document_ids TEXT NOT NULL,
  profile_id TEXT,
  post_type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued'
    CHECK (status IN ('queued', 'outlining', 'writing', 'gating', 'needs_review', 'approved',
                      'publishing', 'published', 'failed')),
  title TEXT NOT NULL DEFAULT '',
  markdown TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  outline TEXT NOT NULL DEFAULT '{}',
  error TEXT,
  published_url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE post_versions (
  id TEXT NOT NULL PRIMARY KEY,
  post_id TEXT NOT NULL REFERENCES posts (id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  title TEXT NOT NULL,
  markdown TEXT NOT NULL,
  tags TEXT NOT NULL,
  author TEXT NOT NULL CHECK (author IN ('ai', 'human')),
  reason TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (post_id, revision)
);

-- chunk_id and document_id carry no foreign key: re-indexing replaces chunks, but the evidence a
-- post was written from must stay as it was.
CREATE TABLE post_citations (
  id TEXT NOT NULL PRIMARY KEY,
  post_id TEXT NOT NULL REFERENCES posts (id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  section_id TEXT NOT NULL,
  chunk_id TEXT NOT NULL,
  document_id TEXT NOT NULL,
  document_title TEXT NOT NULL,
  quote TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX post_citations_by_post ON post_citations (post_id, ordinal);

CREATE TABLE post_gates (
  post_id TEXT NOT NULL REFERENCES posts (id) ON DELETE CASCADE,
  gate TEXT NOT NULL
    CHECK (gate IN ('length', 'keyword_density', 'banned_terms', 'duplication', 'spelling',
                    'grounding', 'facts', 'disclosure')),
  passed INTEGER NOT NULL CHECK (passed IN (0, 1)),
  message TEXT NOT NULL,
  value REAL,
  threshold REAL,
  hits TEXT,
  checked_at TEXT NOT NULL,
  PRIMARY KEY (post_id, gate)
);

-- Folders are never deleted (hidden_at hides them), so nothing references them with a cascade.
CREATE TABLE blog_folders (
  id TEXT NOT NULL PRIMARY KEY,
  dir_name TEXT NOT NULL,
  base_name TEXT NOT NULL UNIQUE,
  keyword TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'detected'
    CHECK (status IN ('detected', 'ready', 'working', 'review', 'published', 'failed',
                      'skipped')),
  photo_count INTEGER NOT NULL,
  unsupported_count INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  stable_hits INTEGER NOT NULL DEFAULT 0,
  post_id TEXT,
  error TEXT,
  publish_mode TEXT NOT NULL DEFAULT 'publish' CHECK (publish_mode IN ('publish', 'draft')),
  publish_visibility TEXT NOT NULL DEFAULT 'private'
    CHECK (publish_visibility IN ('public', 'neighbor', 'mutual', 'private')),
  publish_at TEXT,
  headings TEXT NOT NULL DEFAULT '[]',
  place_id TEXT,
  source TEXT CHECK (source IN ('', 'place', 'memo')),
  facts_memo TEXT NOT NULL,
  title TEXT NOT NULL,
  with_business INTEGER NOT NULL DEFAULT 0 CHECK (with_business IN (0, 1)),
  use_reference INTEGER NOT NULL DEFAULT 1 CHECK (use_reference IN (0, 1)),
  reference_ids TEXT NOT NULL DEFAULT '[]',
  sponsor TEXT,
  draft_index INTEGER,
  draft_title TEXT,
  draft_saved_at TEXT,
  draft_log_no TEXT,
  draft_digest TEXT,
  own_draft_log_no TEXT,
  first_seen_at TEXT NOT NULL,
  scanned_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  published_at TEXT,
  photos_cleared_at TEXT,
  hidden_at TEXT
);
CREATE INDEX blog_folders_by_status ON blog_folders (status);
CREATE INDEX blog_folders_by_post ON blog_folders (post_id);
CREATE INDEX blog_folders_by_fingerprint ON blog_folders (fingerprint, updated_at);

CREATE TABLE blog_folder_photos (
  folder_id TEXT NOT NULL REFERENCES blog_folders (id),
  file_name TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  mtime TEXT NOT NULL,
  category TEXT CHECK (category IN ('outside', 'inside', 'reference', 'subject', 'other')),
  confidence REAL,
  caption TEXT,
  photo_group TEXT,
  is_best INTEGER CHECK (is_best IN (0, 1)),
  has_person INTEGER CHECK (has_person IN (0, 1)),
  unusable INTEGER CHECK (unusable IN (0, 1)),
  media_title TEXT,
  dropped_reason TEXT,
  PRIMARY KEY (folder_id, file_name)
);
CREATE INDEX blog_folder_photos_by_folder ON blog_folder_photos (folder_id, ordinal);

CREATE TABLE place_snapshots (
  folder_id TEXT NOT NULL PRIMARY KEY REFERENCES blog_folders (id),
  query TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('naver_place', 'google_maps', 'manual')),
  source_url TEXT NOT NULL,
  place_name TEXT NOT NULL,
  category TEXT NOT NULL,
  address TEXT NOT NULL,
  phone TEXT NOT NULL,
  business_hours TEXT NOT NULL,
  menus TEXT NOT NULL,
  review_keywords TEXT NOT NULL,
  rating REAL,
  review_count INTEGER NOT NULL,
  filled_fields INTEGER NOT NULL,
  collected_at TEXT NOT NULL,
  latitude REAL,
  longitude REAL,
  description TEXT
);
