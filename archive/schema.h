// The archive's tables, the version of their layout (PRAGMA user_version)
// and the steps that bring an archive of an earlier version up to date.
#pragma once

#include <cstdint>

#include "database.h"

namespace archive {

// PRAGMA application_id of our archives: "RLNK".
constexpr std::int64_t APPLICATION_ID = 0x524C4E4B;
constexpr std::int64_t SCHEMA_VERSION = 2;

// Throws ArchiveError (NOT_AN_ARCHIVE) when the database is not an archive
// of ours (another program's, damaged, or of a newer version); otherwise
// migrates it to SCHEMA_VERSION, a new empty file included.
void checkAndMigrate(Database& db);

}  // namespace archive
