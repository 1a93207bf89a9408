-- A gate's verdict holds for the body it read and for no other, so each row keeps the SHA-256 of
-- that body; rows from before this column read as judging an unknown body.
ALTER TABLE post_gates ADD COLUMN body_sha256 TEXT;

-- The length and photo targets a post was judged with, so that a re-check after an edit judges it
-- by the same measure.
ALTER TABLE posts ADD COLUMN gate_config TEXT NOT NULL DEFAULT '{}';
