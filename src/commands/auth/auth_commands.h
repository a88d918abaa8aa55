#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "db/database.h"
#include "util/error.h"

namespace commands {
class Dispatcher;
}

// The sign-in commands of the page and the restore of a saved sign-in on
// first use. They run as tasks on the worker threads; their credential-store
// and database calls run in the task.
namespace commands::auth {

// The text of a saved sign-in that cannot come back.
inline constexpr std::string_view kSignInExpired =
    "Your saved sign-in has expired. Please sign in again.";

// Brings a saved sign-in back after a start: with no account active, reads
// `auth_identity_key`; absent, it removes `active_owner_id` (the local owner
// again); present, it restores that account from the credential store and
// writes `active_owner_id`. When nothing usable is saved under the key (no
// entry, an unreadable secret) or the key is malformed, the saved sign-in is
// forgotten (both keys removed) and the call fails with kSignInExpired. A
// credential store that is locked or unreachable fails the call with its own
// message and keeps the keys, so that the sign-in comes back once it answers.
[[nodiscard]] util::Result<void> restore_manager_if_needed(::auth::AuthManager &manager,
                                                           const db::Database &db);

// Who is signed in, after the restore; a saved sign-in that expired or
// settings that are not configured read as signed out.
[[nodiscard]] util::Result<::auth::AuthState> get_auth_state(const db::Database &db,
                                                             ::auth::AuthManager &manager);

// Deletes the saved tokens, clears the account and removes both keys, so the
// local owner's notes show again. Nothing is sent anywhere.
[[nodiscard]] util::Result<void> sign_out(const db::Database &db, ::auth::AuthManager &manager);

// Adds start_auth_flow, complete_auth_flow, get_auth_state and sign_out.
void register_commands(Dispatcher &dispatcher);

} // namespace commands::auth
