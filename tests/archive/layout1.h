// An archive of layout 1, as ringtool wrote it before its records were kept
// in blocks: the tables and two segments, for the tests to fill.
#pragma once

inline const char* const LAYOUT_1 =
    "PRAGMA application_id = 1380732491; PRAGMA user_version = 1;"
    "CREATE TABLE downloads (id INTEGER PRIMARY KEY, stored_ms INTEGER NOT NULL, path TEXT NOT NULL,"
    " sha256 TEXT NOT NULL UNIQUE, content BLOB NOT NULL, newest_ms INTEGER NOT NULL,"
    " sections INTEGER NOT NULL, records INTEGER NOT NULL, segment_id INTEGER REFERENCES segments(id),"
    " position INTEGER, note TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE segments (id INTEGER PRIMARY KEY, origin_ms INTEGER NOT NULL);"
    "CREATE TABLE records (segment_id INTEGER NOT NULL REFERENCES segments(id), position INTEGER NOT NULL,"
    " raw BLOB NOT NULL, PRIMARY KEY (segment_id, position)) WITHOUT ROWID;"
    "INSERT INTO segments VALUES (1, 1767226030000), (2, 1767322030000);";
