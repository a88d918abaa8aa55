#pragma once

#include <array>

#include "db/database.h"

namespace db::migrations {

// The embedded scripts; a script's schema version is its position plus one.
extern const std::array<const char *, 3> MIGRATIONS;

// Brings the schema to the newest version. No transaction encloses a script:
// each statement commits by itself.
[[nodiscard]] util::Result<void> run_migrations(const ConnectionHandle &conn);

} // namespace db::migrations
