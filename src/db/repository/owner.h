#pragma once

// The active owner, evaluated inside every owner-scoped statement so that a
// change of `active_owner_id` takes effect at the very next statement.
#define NORVANE_ACTIVE_OWNER "COALESCE((SELECT value FROM sync_metadata WHERE key = 'active_owner_id'), 'local')"
