#pragma once

#include <libsecret/secret.h>

namespace auth::keyring_store {

// The schema of every entry the store writes and reads: entries are matched on
// their "service" and "account" attributes alone, whichever program wrote
// them. Kept apart from keyring_store.h so that only code that talks to the
// Secret Service itself sees libsecret.
[[nodiscard]] const SecretSchema *entry_schema();

} // namespace auth::keyring_store
