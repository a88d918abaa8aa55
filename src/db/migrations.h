#pragma once

#include <array>

#include "db/database.h"

namespace db::migrations {

// The embedded scripts; a script's schema version is its position plus one.
extern const std::array<const char *, 3> MIGRATIONS;

// Brings the schema to the newest version, 4: the scripts, then a step of
// code that folds the local owner's queued updates of each note as the queue
// now keeps them (MutationsRepository::enqueue). No transaction encloses a
// script: each statement commits by itself. A migration 3 that a stopped
// process left half-applied is finished: its remaining statements run, then
// its record.
[[nodiscard]] util::Result<void> run_migrations(const ConnectionHandle &conn);

} // namespace db::migrations
