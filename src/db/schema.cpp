/*
 * Holds the SQL that builds the mail database and brings it forward one schema version at a time,
 * and hands it out as a table of versions and their texts. Version 1 creates the base tables, and
 * later versions alter what the earlier ones left, so the order of versions and of texts within
 * version 1 matters. Much of the behaviour lives in triggers: writes to messages, attachments and
 * bodies keep thread counters and the full-text index current without help from the calling code.
 * Two further texts, for query indexes and the key/value table, are exposed on their own and do
 * nothing to objects that already exist.
 */
#include "db/schema.h"

namespace dorv::db {
namespace {

// ---- version 1 ----

constexpr std::string_view kV1Messages = R"SQL(
CREATE TABLE messages (
    id TEXT PRIMARY KEY,
    thread_id TEXT,
    type TEXT NOT NULL CHECK (type IN ('regular', 'secure')),
    provider TEXT CHECK (provider IN ('gmail', 'outlook', 'yahoo')),
    account_email TEXT NOT NULL,
    from_email TEXT NOT NULL,
    from_name TEXT NOT NULL DEFAULT '',
    to_emails TEXT NOT NULL DEFAULT '[]',
    cc_emails TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL DEFAULT '',
    snippet TEXT NOT NULL DEFAULT '',
    content_type TEXT NOT NULL DEFAULT 'text/plain' CHECK (content_type IN ('text/plain', 'text/html')),
    date INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    is_read INTEGER NOT NULL DEFAULT 0,
    is_starred INTEGER NOT NULL DEFAULT 0,
    is_archived INTEGER NOT NULL DEFAULT 0,
    is_spam INTEGER NOT NULL DEFAULT 0,
    is_draft INTEGER NOT NULL DEFAULT 0,
    is_sent INTEGER NOT NULL DEFAULT 0,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    snoozed_until INTEGER,
    is_secure INTEGER NOT NULL DEFAULT 0,
    security_tier TEXT CHECK (security_tier IN ('blue', 'green')),
    share_uuid TEXT,
    has_attachments INTEGER NOT NULL DEFAULT 0,
    label_ids TEXT NOT NULL DEFAULT '[]',
    provider_labels TEXT NOT NULL DEFAULT '[]'
);

CREATE INDEX idx_messages_inbox ON messages (account_email, is_archived, is_spam, is_draft, is_deleted, date DESC);
CREATE INDEX idx_messages_thread ON messages (thread_id, date ASC);
CREATE INDEX idx_messages_unread ON messages (account_email, is_read)
    WHERE is_read = 0 AND is_archived = 0 AND is_spam = 0 AND is_deleted = 0;
CREATE INDEX idx_messages_starred ON messages (date DESC) WHERE is_starred = 1 AND is_deleted = 0;
CREATE INDEX idx_messages_sent ON messages (date DESC) WHERE is_sent = 1 AND is_deleted = 0;
CREATE INDEX idx_messages_drafts ON messages (date DESC) WHERE is_draft = 1 AND is_deleted = 0;
CREATE UNIQUE INDEX idx_messages_share_uuid ON messages (share_uuid) WHERE share_uuid IS NOT NULL;
CREATE INDEX idx_messages_snoozed ON messages (snoozed_until) WHERE snoozed_until IS NOT NULL;
CREATE UNIQUE INDEX idx_messages_provider_dedup ON messages (provider, id)
    WHERE provider IS NOT NULL AND type = 'regular';
)SQL";

// The insert trigger adds to the counters, and the two read triggers act only on a real flip of
// is_read, so writing 1 over 1 changes nothing. For example, a thread with 2 messages, 1 unread
// and last date 500 that gets an unread message dated 400 goes to 3, 2 and 500, because MAX keeps
// the later date. Marking that message read brings unread_count back to 1, and the inner MAX stops
// it from falling below 0. Messages without a thread_id are skipped.
constexpr std::string_view kV1Threads = R"SQL(
CREATE TABLE threads (
    id TEXT PRIMARY KEY,
    subject TEXT NOT NULL DEFAULT '',
    participant_emails TEXT NOT NULL DEFAULT '[]',
    message_count INTEGER NOT NULL DEFAULT 0,
    unread_count INTEGER NOT NULL DEFAULT 0,
    last_message_date INTEGER NOT NULL,
    is_secure INTEGER NOT NULL DEFAULT 0,
    security_tier TEXT CHECK (security_tier IN ('blue', 'green')),
    is_archived INTEGER NOT NULL DEFAULT 0,
    is_starred INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_threads_recent ON threads (last_message_date DESC);
CREATE INDEX idx_threads_unread ON threads (unread_count) WHERE unread_count > 0;
CREATE INDEX idx_threads_archived ON threads (last_message_date DESC) WHERE is_archived = 1;

-- A message row keeps its thread's counters current; a thread row is never created here.
CREATE TRIGGER trg_message_insert_thread
AFTER INSERT ON messages
WHEN NEW.thread_id IS NOT NULL
BEGIN
    UPDATE threads SET
        message_count = message_count + 1,
        unread_count = unread_count + (CASE WHEN NEW.is_read = 0 THEN 1 ELSE 0 END),
        last_message_date = MAX(last_message_date, NEW.date)
    WHERE id = NEW.thread_id;
END;

CREATE TRIGGER trg_message_read_thread
AFTER UPDATE OF is_read ON messages
WHEN NEW.thread_id IS NOT NULL AND OLD.is_read = 0 AND NEW.is_read = 1
BEGIN
    UPDATE threads SET unread_count = MAX(unread_count - 1, 0) WHERE id = NEW.thread_id;
END;

CREATE TRIGGER trg_message_unread_thread
AFTER UPDATE OF is_read ON messages
WHEN NEW.thread_id IS NOT NULL AND OLD.is_read = 1 AND NEW.is_read = 0
BEGIN
    UPDATE threads SET unread_count = unread_count + 1 WHERE id = NEW.thread_id;
END;
)SQL";

// The UNIQUE rule on email compares bytes, so spellings that differ in case count as different
// contacts here, unlike in same_address. The name index is built with NOCASE, which folds ASCII
// letters only, and it can serve a sort only when the query asks for that collation too. A NULL
// security_tier passes its CHECK, since SQLite rejects a row only when the condition is false.
constexpr std::string_view kV1Contacts = R"SQL(
CREATE TABLE contacts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    is_dorv_user INTEGER NOT NULL DEFAULT 0,
    security_tier TEXT CHECK (security_tier IN ('blue', 'green')),
    account_count INTEGER NOT NULL DEFAULT 0,
    avatar_color TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'suggested' CHECK (source IN ('dorv', 'imported', 'suggested')),
    is_enterprise INTEGER NOT NULL DEFAULT 0,
    channels TEXT NOT NULL DEFAULT '[]',
    last_contacted INTEGER,
    frequency INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX idx_contacts_name ON contacts (display_name COLLATE NOCASE);
CREATE INDEX idx_contacts_dorv ON contacts (is_dorv_user, frequency DESC) WHERE is_dorv_user = 1;
CREATE INDEX idx_contacts_recent ON contacts (last_contacted DESC) WHERE last_contacted IS NOT NULL;
)SQL";

// SQLite enforces the reference and its cascade only on connections that have foreign_keys
// switched on; there, the message must be stored before its attachments. The index on message_id
// also serves the subqueries in the search triggers that gather a message's filenames.
constexpr std::string_view kV1Attachments = R"SQL(
CREATE TABLE attachments_metadata (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
    is_inline INTEGER NOT NULL DEFAULT 0,
    is_cached INTEGER NOT NULL DEFAULT 0,
    cache_path TEXT,
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_attachments_message ON attachments_metadata (message_id);
CREATE INDEX idx_attachments_cached ON attachments_metadata (is_cached) WHERE is_cached = 1;
)SQL";

// The upsert in registry.cpp depends on both the primary key and the UNIQUE pair: SQLite refuses
// to prepare an ON CONFLICT clause whose columns match no unique constraint. The same address may
// appear once for each provider. The default status agrees with the one in SyncStateRow.
constexpr std::string_view kV1SyncState = R"SQL(
CREATE TABLE sync_state (
    id TEXT PRIMARY KEY,
    account_email TEXT NOT NULL,
    provider TEXT NOT NULL CHECK (provider IN ('gmail', 'outlook', 'yahoo')),
    last_sync_at INTEGER,
    last_message_id TEXT,
    sync_cursor TEXT,
    total_synced INTEGER NOT NULL DEFAULT 0,
    sync_status TEXT NOT NULL DEFAULT 'idle' CHECK (sync_status IN ('idle', 'syncing', 'error')),
    error_message TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (account_email, provider)
);
)SQL";

// Since messages has a TEXT key, the link to the index is the table's implicit rowid: the message
// at rowid 7 is indexed at rowid 7, and deleting it removes that index row. An update deletes the
// old index row before inserting the new one, because a second insert under the same rowid would
// fail. A new message starts with no attachment names, as its attachments are stored after it.
constexpr std::string_view kV1Search = R"SQL(
-- The index keeps its own copy of the texts; its rowid is the rowid of the message it indexes.
CREATE VIRTUAL TABLE search_index USING fts5(
    from_name,
    from_email,
    subject,
    snippet,
    attachment_names
);

CREATE TRIGGER trg_search_insert
AFTER INSERT ON messages
BEGIN
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet, '');
END;

CREATE TRIGGER trg_search_update
AFTER UPDATE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet, '');
END;

CREATE TRIGGER trg_search_delete
AFTER DELETE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
END;
)SQL";

// Adding an attachment rebuilds the index row of its message. The trigger runs after the insert,
// so the subquery already sees the new filename: after a.pdf, adding b.png gives both names joined
// by a space. That also means the subquery finds at least one name and needs no fallback for NULL.
// If no message has the given id, both statements touch nothing.
constexpr std::string_view kV1AttachmentSearch = R"SQL(
CREATE TRIGGER trg_attachment_fts_update
AFTER INSERT ON attachments_metadata
BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT rowid FROM messages WHERE id = NEW.message_id);
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, attachment_names)
    SELECT m.rowid, m.from_name, m.from_email, m.subject, m.snippet,
           (SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = m.id)
    FROM messages m
    WHERE m.id = NEW.message_id;
END;
)SQL";

// Several rows may carry the same share_uuid, which is why its index is not unique; only id is.
// Two of the indexes hold pending rows alone, so a row leaves them once its status changes, and a
// query must itself ask for status = 'pending' before SQLite can use them. A row with no
// expires_at is absent from the expiry index. The table does not relate share_index, total_shares
// and threshold to each other, so keeping them consistent is up to the writer.
constexpr std::string_view kV1PendingShares = R"SQL(
CREATE TABLE pending_shares (
    id TEXT PRIMARY KEY,
    share_uuid TEXT NOT NULL,
    recipient_email TEXT NOT NULL,
    sender_email TEXT NOT NULL,
    share_index INTEGER NOT NULL,
    total_shares INTEGER NOT NULL,
    threshold INTEGER NOT NULL,
    encrypted_share_data BLOB NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'delivered', 'cancelled')),
    delivered_at INTEGER,
    created_at INTEGER NOT NULL,
    expires_at INTEGER
);

CREATE INDEX idx_pending_recipient ON pending_shares (recipient_email, status) WHERE status = 'pending';
CREATE INDEX idx_pending_uuid ON pending_shares (share_uuid);
CREATE INDEX idx_pending_expiry ON pending_shares (expires_at)
    WHERE expires_at IS NOT NULL AND status = 'pending';
)SQL";

// The message id is both key and reference, so a message has at most one row here, and a second
// result has to replace or update the first. Version 2 adds the action_items column.
constexpr std::string_view kV1AiMetadata = R"SQL(
CREATE TABLE ai_metadata (
    message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
    summary TEXT,
    tags TEXT NOT NULL DEFAULT '[]',
    entities TEXT NOT NULL DEFAULT '[]',
    model_used TEXT NOT NULL,
    processed_at INTEGER NOT NULL
);
)SQL";

// ---- version 2: message bodies enter the index, accents are folded ----

constexpr std::string_view kV2 = R"SQL(
ALTER TABLE messages ADD COLUMN body_text TEXT NOT NULL DEFAULT '';
ALTER TABLE ai_metadata ADD COLUMN action_items TEXT NOT NULL DEFAULT '[]';

DROP TRIGGER IF EXISTS trg_search_insert;
DROP TRIGGER IF EXISTS trg_search_update;
DROP TRIGGER IF EXISTS trg_search_delete;
DROP TRIGGER IF EXISTS trg_attachment_fts_update;
DROP TABLE IF EXISTS search_index;

CREATE VIRTUAL TABLE search_index USING fts5(
    from_name,
    from_email,
    subject,
    snippet,
    body_text,
    attachment_names,
    tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER trg_search_insert
AFTER INSERT ON messages
BEGIN
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet, NEW.body_text, '');
END;

-- Any update (a flag, an access time) re-indexes the row; its attachment names are kept.
CREATE TRIGGER trg_search_update
AFTER UPDATE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet, NEW.body_text,
            COALESCE((SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = NEW.id), ''));
END;

CREATE TRIGGER trg_search_delete
AFTER DELETE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
END;

CREATE TRIGGER trg_attachment_fts_update
AFTER INSERT ON attachments_metadata
BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT rowid FROM messages WHERE id = NEW.message_id);
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    SELECT m.rowid, m.from_name, m.from_email, m.subject, m.snippet, m.body_text,
           (SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = m.id)
    FROM messages m
    WHERE m.id = NEW.message_id;
END;

INSERT INTO search_index(search_index) VALUES('rebuild');
)SQL";

// ---- version 3: attachment-cache accounting ----

constexpr std::string_view kV3 = R"SQL(
ALTER TABLE messages ADD COLUMN last_accessed_at INTEGER;
ALTER TABLE messages ADD COLUMN body_size_bytes INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_messages_lru ON messages (last_accessed_at ASC) WHERE is_starred = 0 AND is_deleted = 0;
)SQL";

// ---- version 4: pending addresses and split-message ids ----

constexpr std::string_view kV4 = R"SQL(
ALTER TABLE contacts ADD COLUMN exchange_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE contacts ADD COLUMN nudge_sent_at INTEGER;
ALTER TABLE contacts ADD COLUMN pending_addresses TEXT NOT NULL DEFAULT '[]';
ALTER TABLE messages ADD COLUMN display_inbox TEXT;
ALTER TABLE messages ADD COLUMN tlv_uuid TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_messages_tlv_uuid ON messages (tlv_uuid) WHERE tlv_uuid IS NOT NULL;
)SQL";

// ---- version 5: key/value settings and sync bookkeeping ----

constexpr std::string_view kV5 = R"SQL(
CREATE TABLE IF NOT EXISTS sync_kv (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
)SQL";

// ---- version 6: message bodies in their own table ----
// A body is most of its message's row: kept inline, it spread the inbox page's fifty rows over some
// twenty-five database pages, each read and decrypted on a cold cache. Bodies move out, keyed by
// message id; the rows keep every other column, their rowids, and the full-text index as it was.
// A body written ahead of its message's row is indexed by the row's insert (the import path: one index
// write per message); a body written for a stored message re-indexes that message.

constexpr std::string_view kV6 = R"SQL(
CREATE TABLE message_bodies (
    message_id TEXT PRIMARY KEY,
    body_text TEXT NOT NULL DEFAULT ''
);

INSERT INTO message_bodies (message_id, body_text) SELECT id, body_text FROM messages;

DROP TRIGGER IF EXISTS trg_search_insert;
DROP TRIGGER IF EXISTS trg_search_update;
DROP TRIGGER IF EXISTS trg_search_delete;
DROP TRIGGER IF EXISTS trg_attachment_fts_update;

ALTER TABLE messages DROP COLUMN body_text;

CREATE TRIGGER trg_search_insert
AFTER INSERT ON messages
BEGIN
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet,
            COALESCE((SELECT body_text FROM message_bodies WHERE message_id = NEW.id), ''), '');
END;

-- Any update (a flag, an access time) re-indexes the row; its body and attachment names are kept.
CREATE TRIGGER trg_search_update
AFTER UPDATE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    VALUES (NEW.rowid, NEW.from_name, NEW.from_email, NEW.subject, NEW.snippet,
            COALESCE((SELECT body_text FROM message_bodies WHERE message_id = NEW.id), ''),
            COALESCE((SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = NEW.id), ''));
END;

CREATE TRIGGER trg_search_delete
AFTER DELETE ON messages
BEGIN
    DELETE FROM search_index WHERE rowid = OLD.rowid;
    DELETE FROM message_bodies WHERE message_id = OLD.id;
END;

CREATE TRIGGER trg_attachment_fts_update
AFTER INSERT ON attachments_metadata
BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT rowid FROM messages WHERE id = NEW.message_id);
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    SELECT m.rowid, m.from_name, m.from_email, m.subject, m.snippet,
           COALESCE((SELECT body_text FROM message_bodies WHERE message_id = m.id), ''),
           (SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = m.id)
    FROM messages m
    WHERE m.id = NEW.message_id;
END;

CREATE TRIGGER trg_body_insert_search
AFTER INSERT ON message_bodies
WHEN EXISTS (SELECT 1 FROM messages WHERE id = NEW.message_id)
BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT rowid FROM messages WHERE id = NEW.message_id);
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    SELECT m.rowid, m.from_name, m.from_email, m.subject, m.snippet, NEW.body_text,
           COALESCE((SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = m.id), '')
    FROM messages m
    WHERE m.id = NEW.message_id;
END;

CREATE TRIGGER trg_body_update_search
AFTER UPDATE ON message_bodies
WHEN EXISTS (SELECT 1 FROM messages WHERE id = NEW.message_id)
BEGIN
    DELETE FROM search_index WHERE rowid = (SELECT rowid FROM messages WHERE id = NEW.message_id);
    INSERT INTO search_index (rowid, from_name, from_email, subject, snippet, body_text, attachment_names)
    SELECT m.rowid, m.from_name, m.from_email, m.subject, m.snippet, NEW.body_text,
           COALESCE((SELECT GROUP_CONCAT(filename, ' ') FROM attachments_metadata WHERE message_id = m.id), '')
    FROM messages m
    WHERE m.id = NEW.message_id;
END;
)SQL";

// The order counts: SQLite can create a trigger only on a table that exists, so messages comes
// before the thread and search triggers, and attachments_metadata before the attachment search
// trigger.
constexpr std::string_view kV1Texts[] = {kV1Messages, kV1Threads,    kV1Contacts,         kV1Attachments,
                                         kV1SyncState, kV1Search,    kV1AttachmentSearch, kV1PendingShares,
                                         kV1AiMetadata};
// An fts5 table cannot gain a column through ALTER TABLE, so this version drops the index and
// creates it again, along with the triggers that write to it.
constexpr std::string_view kV2Texts[] = {kV2};
// Existing rows get a NULL last_accessed_at. SQLite sorts NULL first in ascending order, so
// messages with no recorded access lead the idx_messages_lru index.
constexpr std::string_view kV3Texts[] = {kV3};
// The '[]' default lets parse_pending_list read an older contact as having an empty list. Rows
// without a tlv_uuid stay out of the unique index.
constexpr std::string_view kV4Texts[] = {kV4};
constexpr std::string_view kV5Texts[] = {kV5};
// The steps depend on their order. Bodies are copied before the column is dropped, and the search
// triggers go first because SQLite refuses to drop a column that a trigger still names. The body
// triggers are created after the copy, or each copied body would re-index its message. The new
// table has no foreign key, so a body can arrive before its message, and trg_search_delete removes
// the body in place of a cascade.
constexpr std::string_view kV6Texts[] = {kV6};

// Versions ascend from 1 without gaps, and each relies on the schema left by those before it:
// version 6, for instance, moves the body_text column that version 2 added.
const Migration kMigrations[] = {
    {1, kV1Texts}, {2, kV2Texts}, {3, kV3Texts}, {4, kV4Texts}, {5, kV5Texts}, {6, kV6Texts},
};

}  // namespace

// The adjacent literals join into one text with two statements, so the space after `DESC)` is
// needed. Unlike idx_messages_inbox, the first index does not lead with account_email, so it can
// give the inbox of all accounts in date order. SQLite uses a partial index only when the query's
// own conditions imply the index's WHERE, so an inbox query has to test all four flags. The
// messages table must already exist.
const std::string_view kCreateQueryIndexes =
    "CREATE INDEX IF NOT EXISTS idx_messages_inbox_date ON messages(date DESC) "
    "WHERE is_archived = 0 AND is_spam = 0 AND is_draft = 0 AND is_deleted = 0;"
    "CREATE INDEX IF NOT EXISTS idx_messages_deleted ON messages(is_deleted) WHERE is_deleted = 1;";

// This is the same text as version 5, so an edit to kV5 changes both uses. Its IF NOT EXISTS lets
// it run on a database that already has the table.
const std::string_view kCreateSyncKvTable = kV5;

// The span points at the static array and copies nothing, so it stays valid for the whole run.
std::span<const Migration> migration_table() { return kMigrations; }

}  // namespace dorv::db
