-- The lists page through indexes kept in the order they show, and their totals are kept rather
-- than counted: an owner who posts daily reaches tens of thousands of folders and posts, and a
-- list must answer as fast in its tenth year as on its first day.

-- The filter's column closes each index, always the same value: a page's ids are then read from
-- the index alone, never from the rows it skips.
CREATE INDEX blog_folders_listed ON blog_folders (first_seen_at DESC, id DESC, hidden_at)
  WHERE hidden_at IS NULL;
CREATE INDEX blog_folders_listed_by_status
  ON blog_folders (status, first_seen_at DESC, id DESC, hidden_at) WHERE hidden_at IS NULL;

-- A post is out of the lists while a folder holding it is hidden. Kept on the post itself, so its
-- lists can use an index instead of asking the folders for every row.
ALTER TABLE posts ADD COLUMN folder_hidden INTEGER NOT NULL DEFAULT 0
  CHECK (folder_hidden IN (0, 1));
UPDATE posts SET folder_hidden = 1 WHERE EXISTS (
  SELECT 1 FROM blog_folders f WHERE f.post_id = posts.id AND f.hidden_at IS NOT NULL);

CREATE INDEX posts_listed ON posts (created_at DESC, id DESC, folder_hidden)
  WHERE folder_hidden = 0;
CREATE INDEX posts_listed_by_status ON posts (status, created_at DESC, id DESC, folder_hidden)
  WHERE folder_hidden = 0;
-- The duplication gate compares a post with the newest others, hidden or not.
CREATE INDEX posts_by_created ON posts (created_at DESC, id DESC);

CREATE TRIGGER blog_folders_hide_post_on_insert AFTER INSERT ON blog_folders
  WHEN NEW.post_id IS NOT NULL
BEGIN
  UPDATE posts SET folder_hidden = EXISTS (
    SELECT 1 FROM blog_folders f WHERE f.post_id = posts.id AND f.hidden_at IS NOT NULL)
  WHERE id = NEW.post_id;
END;

CREATE TRIGGER blog_folders_hide_post_on_update AFTER UPDATE OF post_id, hidden_at ON blog_folders
BEGIN
  UPDATE posts SET folder_hidden = EXISTS (
    SELECT 1 FROM blog_folders f WHERE f.post_id = posts.id AND f.hidden_at IS NOT NULL)
  WHERE id IN (OLD.post_id, NEW.post_id);
END;

CREATE TRIGGER blog_folders_hide_post_on_delete AFTER DELETE ON blog_folders
  WHEN OLD.post_id IS NOT NULL
BEGIN
  UPDATE posts SET folder_hidden = EXISTS (
    SELECT 1 FROM blog_folders f WHERE f.post_id = posts.id AND f.hidden_at IS NOT NULL)
  WHERE id = OLD.post_id;
END;

-- How many rows each list shows, per status, kept by the triggers below on every write.
CREATE TABLE list_counts (
  list TEXT NOT NULL CHECK (list IN ('folders', 'posts')),
  status TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (list, status)
) WITHOUT ROWID;
INSERT INTO list_counts (list, status, n)
  SELECT 'folders', status, COUNT(*) FROM blog_folders WHERE hidden_at IS NULL GROUP BY status;
INSERT INTO list_counts (list, status, n)
  SELECT 'posts', status, COUNT(*) FROM posts WHERE folder_hidden = 0 GROUP BY status;

CREATE TRIGGER blog_folders_count_insert AFTER INSERT ON blog_folders
  WHEN NEW.hidden_at IS NULL
BEGIN
  INSERT INTO list_counts (list, status, n) VALUES ('folders', NEW.status, 1)
    ON CONFLICT (list, status) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER blog_folders_count_update AFTER UPDATE OF status, hidden_at ON blog_folders
BEGIN
  UPDATE list_counts SET n = n - 1
    WHERE OLD.hidden_at IS NULL AND list = 'folders' AND status = OLD.status;
  INSERT INTO list_counts (list, status, n) SELECT 'folders', NEW.status, 1
    WHERE NEW.hidden_at IS NULL
    ON CONFLICT (list, status) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER blog_folders_count_delete AFTER DELETE ON blog_folders
  WHEN OLD.hidden_at IS NULL
BEGIN
  UPDATE list_counts SET n = n - 1 WHERE list = 'folders' AND status = OLD.status;
END;

CREATE TRIGGER posts_count_insert AFTER INSERT ON posts
  WHEN NEW.folder_hidden = 0
BEGIN
  INSERT INTO list_counts (list, status, n) VALUES ('posts', NEW.status, 1)
    ON CONFLICT (list, status) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER posts_count_update AFTER UPDATE OF status, folder_hidden ON posts
BEGIN
  UPDATE list_counts SET n = n - 1
    WHERE OLD.folder_hidden = 0 AND list = 'posts' AND status = OLD.status;
  INSERT INTO list_counts (list, status, n) SELECT 'posts', NEW.status, 1
    WHERE NEW.folder_hidden = 0
    ON CONFLICT (list, status) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER posts_count_delete AFTER DELETE ON posts
  WHEN OLD.folder_hidden = 0
BEGIN
  UPDATE list_counts SET n = n - 1 WHERE list = 'posts' AND status = OLD.status;
END;
