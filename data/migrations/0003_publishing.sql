-- Publish jobs and their steps. A post that has publish jobs cannot be deleted: the jobs are the
-- record of what may have reached the blog.

CREATE TABLE publish_jobs (
  id TEXT NOT NULL PRIMARY KEY,
  post_id TEXT NOT NULL REFERENCES posts (id),
  target TEXT NOT NULL CHECK (target IN ('naver')),
  mode TEXT NOT NULL CHECK (mode IN ('publish', 'draft')),
  status TEXT NOT NULL DEFAULT 'queued'
    CHECK (status IN ('queued', 'preparing', 'normalizing', 'injecting', 'configuring',
                      'submitting', 'verifying', 'succeeded', 'failed')),
  requested_visibility TEXT NOT NULL
    CHECK (requested_visibility IN ('public', 'neighbor', 'mutual', 'private')),
  publish_at TEXT,
  category_name TEXT,
  tags TEXT NOT NULL,
  created_at TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT,
  published_url TEXT,
  log_no TEXT,
  -- Read back from the blog after the confirm button was pressed: left without a CHECK so that
  -- an unexpected value can never make recording the result fail (the writer stores it as NULL).
  verified_visibility TEXT,
  error_code TEXT,
  error_message TEXT,
  error_detail TEXT
);
CREATE INDEX publish_jobs_by_status ON publish_jobs (status);
CREATE INDEX publish_jobs_by_post ON publish_jobs (post_id, created_at);

CREATE TABLE publish_steps (
  job_id TEXT NOT NULL REFERENCES publish_jobs (id),
  ordinal INTEGER NOT NULL CHECK (ordinal BETWEEN 0 AND 5),
  name TEXT NOT NULL
    CHECK (name IN ('preparing', 'normalizing', 'injecting', 'configuring', 'submitting',
                    'verifying')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'ok', 'failed')),
  at TEXT,
  screenshot_path TEXT,
  UNIQUE (job_id, name)
);

CREATE TABLE naver_finals (
  job_id TEXT NOT NULL PRIMARY KEY,
  post_id TEXT NOT NULL,
  log_no TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  read_at TEXT NOT NULL
);
