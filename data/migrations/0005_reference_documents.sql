-- Reference material: source files, their converted documents, chunks with embeddings, and the
-- reference standing of a document. Deleting a source takes everything derived from it along.

CREATE TABLE sources (
  id TEXT NOT NULL PRIMARY KEY,
  source_uri TEXT NOT NULL,
  checksum TEXT NOT NULL UNIQUE,
  bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE documents (
  id TEXT NOT NULL PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources (id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  title TEXT NOT NULL,
  markdown TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued'
    CHECK (status IN ('queued', 'chunking', 'embedding', 'indexed', 'failed')),
  error TEXT,
  converter_name TEXT NOT NULL,
  converter_version TEXT NOT NULL,
  detected_format TEXT NOT NULL,
  heading_count INTEGER NOT NULL DEFAULT 0,
  table_count INTEGER NOT NULL DEFAULT 0,
  list_count INTEGER NOT NULL DEFAULT 0,
  image_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  indexed_at TEXT
);
CREATE INDEX documents_by_source ON documents (source_id, revision);

-- A vector is only comparable with vectors of the same model and dimension, so the three
-- embedding columns are set together or not at all.
CREATE TABLE chunks (
  id TEXT NOT NULL PRIMARY KEY,
  document_id TEXT NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  text TEXT NOT NULL,
  breadcrumb TEXT NOT NULL,
  char_start INTEGER NOT NULL,
  char_end INTEGER NOT NULL,
  token_count INTEGER,
  embedding BLOB,
  embedding_model TEXT,
  embedding_dim INTEGER,
  created_at TEXT NOT NULL,
  CHECK ((embedding IS NULL) = (embedding_model IS NULL)
         AND (embedding IS NULL) = (embedding_dim IS NULL))
);
CREATE INDEX chunks_by_document ON chunks (document_id, ordinal);
CREATE INDEX chunks_by_model ON chunks (embedding_model);

CREATE TABLE reference_files (
  document_id TEXT NOT NULL PRIMARY KEY REFERENCES documents (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  verdict TEXT NOT NULL CHECK (verdict IN ('same', 'unsure', 'different', 'unknown')),
  reason TEXT NOT NULL,
  ai_verdict TEXT,
  overlap REAL,
  basis_hash TEXT,
  confirmed_at TEXT,
  judged_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- Reserved for topic planning; nothing reads or writes it yet.
CREATE TABLE topics (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('manual', 'document', 'suggested')),
  status TEXT NOT NULL DEFAULT 'backlog'
    CHECK (status IN ('backlog', 'selected', 'drafted', 'published', 'dropped')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
