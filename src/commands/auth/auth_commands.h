#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/auth_manager.h"
#include "auth/loopback_listener.h"
#include "auth/pkce.h"
#include "commands/owner_change.h"
#include "db/database.h"
#include "util/error.h"

namespace commands {
class Dispatcher;
}

// The sign-in commands of the page and the restore of a saved sign-in on
// first use. They run as tasks on the worker threads, their credential-store
// and database calls in the task, except complete_auth_flow: once it has
// taken the flow, its wait for the browser and everything after it run on
// the network pool.
namespace commands::auth {

// One sign-in in progress, from its start to the browser's redirect.
struct PendingAuth {
  ::auth::pkce::PkceVerifier verifier;
  // The configured redirect address as the URL rules write it back.
  std::string redirect_url;
  // Bound to 127.0.0.1 at the redirect port; dropping the flow frees the port.
  ::auth::loopback::CallbackListener listener;
  // The flow's `state`: only a redirect carrying it is taken as the answer.
  std::string state;
  // The address the page opens in the browser: a failure to open it ends
  // this flow (see end_unopened_flow).
  std::string authorization_url;
};

// The sign-in in progress between start_auth_flow and complete_auth_flow: at
// most one, in a slot whose lock is held only to put a flow in or take it
// out.
class PkceState {
public:
  struct Slot {
    std::mutex mutex;
    std::optional<PendingAuth> pending;
    // The flow that complete_auth_flow has taken and waits on, so that a
    // later start or the quit can end it.
    std::optional<::auth::loopback::CallbackListener::Canceller> waiting;
    bool closed = false;
  };

  PkceState() = default;

  // Ends the wait for a redirect that is in progress, and every later one,
  // with "Sign-in was cancelled": called when the application quits, so that
  // the pool for blocking work can stop.
  void close() const;

  std::shared_ptr<Slot> pending_auth = std::make_shared<Slot>();
};

// The reply of start_auth_flow: {"authorization_url":"..."}.
struct AuthFlowResponse {
  std::string authorization_url;
};
void write_json(const AuthFlowResponse &response, std::string &out);

// The reply of complete_auth_flow: {"identity":{...}}.
struct CompleteAuthResponse {
  ::auth::UserIdentity identity;
};
void write_json(const CompleteAuthResponse &response, std::string &out);

// Reads the sign-in settings afresh, checks the redirect address, ends the
// wait of an earlier sign-in that complete_auth_flow still waits on (its call
// fails with "Sign-in was cancelled"; the user has given up on it, and its
// listener holds the port), listens on 127.0.0.1 at the redirect port and
// keeps a new flow (replacing one that is held); replies with the
// authorisation address, which the page opens in the browser. While a flow
// that was started but not yet awaited holds the port, the bind fails
// ("Cannot listen for OAuth callback on port {}: {}") and that flow stays.
[[nodiscard]] util::Result<AuthFlowResponse> start_auth_flow(PkceState &state);

// The browser could not be opened on `authorization_url` (the URL opener
// failed with `cause`). When that is the held flow's address, the flow ends
// at once: its port closes and the log says why; the page, which shows the
// opener's failure, never awaits it. Any other address (an earlier flow's, or
// one that is not a sign-in's) changes nothing. Returns whether a flow ended.
bool end_unopened_flow(PkceState &state, std::string_view authorization_url,
                       std::string_view cause);

// A flow that complete_auth_flow has taken out of the shared state; from then
// on it belongs to that call alone.
class TakenFlow {
public:
  TakenFlow(PendingAuth flow, std::shared_ptr<PkceState::Slot> slot)
      : flow_(std::move(flow)), slot_(std::move(slot)) {}
  TakenFlow(TakenFlow &&other) noexcept;
  TakenFlow &operator=(TakenFlow &&) = delete;
  ~TakenFlow();

  // Waits, with no time limit, for the browser's redirect, then gives the
  // code and the flow's verifier. The wait ends early with "Sign-in was
  // cancelled" when a later start_auth_flow ends it, when the application
  // quits, or when `stop` is requested.
  struct Callback {
    std::string code;
    ::auth::pkce::PkceVerifier verifier;
  };
  [[nodiscard]] util::Result<Callback> wait(std::stop_token stop) &&;

private:
  // Closes the listener and withdraws it from the shared state's waiting flow.
  void release();

  std::optional<PendingAuth> flow_;
  std::shared_ptr<PkceState::Slot> slot_;
};

// The first step of complete_auth_flow: takes the flow ("No active
// authentication flow" without one) and leaves the shared state empty.
[[nodiscard]] util::Result<TakenFlow> take_auth_flow(PkceState &state);

// The rest of complete_auth_flow: waits for the redirect (see TakenFlow),
// exchanges the code, saves the tokens, records the account in the database
// as the signed-in identity and the active owner, and only then makes it the
// active account. The owner changes under `hold_owner`, taken once the
// redirect has come. The command runs this on the network pool, so that no
// worker is held while the browser is awaited.
[[nodiscard]] util::Result<CompleteAuthResponse>
finish_auth_flow(TakenFlow flow, std::stop_token stop, const db::Database &db,
                 ::auth::AuthManager &manager, const OwnerChangeHold &hold_owner = {});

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
