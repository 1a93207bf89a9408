-- The fingerprint of the body whose model judges are still out: set when a save re-measures the
-- post, cleared when the judges' verdicts on that body are recorded. While it matches the body,
-- approval and release wait for the judges.
ALTER TABLE posts ADD COLUMN judging_sha256 TEXT;

-- Found at start without reading every post: marks a stopped engine left behind.
CREATE INDEX posts_judging ON posts (id) WHERE judging_sha256 IS NOT NULL;
