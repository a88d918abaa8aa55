#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_config.h"
#include "auth/authorization.h"
#include "auth/keyring_store.h"
#include "auth/token_client.h"
#include "auth/token_response.h"
#include "auth/tokens.h"
#include "util/error.h"

namespace auth {

// The reply of get_auth_state: either signed out (false, null, null) or
// signed in (true, the identity, the access token's expiry in Unix seconds).
struct AuthState {
  bool is_authenticated = false;
  std::optional<UserIdentity> identity;
  std::optional<std::int64_t> last_token_refresh;

  bool operator==(const AuthState &) const = default;
};

// Compact JSON: is_authenticated, identity, last_token_refresh, always all
// three, null where absent.
void write_json(const AuthState &state, std::string &out);

// The signed-in account of the running application: the sign-in settings,
// the credential store and the active account with its tokens. Settings that
// a sign-in cannot use (config::sign_in_refusal) are kept all the same: each
// request to the identity provider then fails with their reason.
//
// Two locks. The account lock guards only the active account and is held
// just to copy or replace it, never across a network wait, a credential-store
// call or a database call, so that handing out a valid token never waits.
// The change lock orders the changes of the sign-in (the end of a sign-in, a
// restore, a sign-out, the commit of a refresh) with their credential-store
// and database steps, so that one of them never sees half of another. It is
// taken before the database lock, so no caller may reach the manager while it
// holds the database lock.
//
// Each sign-in, restore and sign-out starts a new generation of the account.
// A refresh commits its tokens only when the generation it started in is
// still current: a refresh that was on its way while the user signed out (or
// another account signed in) neither brings the old account back nor leaves
// its tokens in the credential store.
class AuthManager {
public:
  explicit AuthManager(AuthConfig config, token_client::Limits limits = {})
      : sign_in_config_(std::move(config)), limits_(limits) {}
  AuthManager(const AuthManager &) = delete;
  AuthManager &operator=(const AuthManager &) = delete;

  [[nodiscard]] const AuthConfig &sign_in_config() const { return sign_in_config_; }
  [[nodiscard]] const keyring_store::KeyringStore &token_store() const { return token_store_; }

  // A new verifier, state and the authorisation address that carries them.
  [[nodiscard]] AuthorizationRequest start_authorization_flow() const;

  // Writes the new account's identity key where the application records who
  // is signed in (the database); must leave nothing changed when it fails.
  using RecordSignIn = std::function<util::Result<void>(const std::string &identity_key)>;

  // Sends the code exchange and reads the new account from its ID token, then,
  // under the change lock: saves the tokens under the identity key, runs
  // `record`, and only when both succeeded makes the account active (an
  // account that was active is replaced). A failure leaves the active account
  // as it was; when `record` fails, the account's credential entry is put
  // back as it was before (removed when there was none).
  [[nodiscard]] util::Result<UserIdentity> exchange_code_for_tokens(std::string_view code,
                                                                    std::string_view verifier,
                                                                    const RecordSignIn &record);

  // The active account's access token, refreshed first when it expires within
  // 300 seconds. "No active authentication" without an account; a failed
  // refresh is returned unchanged and leaves the account as it was.
  [[nodiscard]] util::Result<std::string> get_access_token();

  // Renews the active account's tokens at the identity provider, saves them
  // and puts them into the account.
  [[nodiscard]] util::Result<AuthTokens> refresh_token();

  struct Restored {
    UserIdentity identity;
    AuthTokens tokens;
  };
  // Reads the tokens saved under `identity_key` ("tid:oid") and makes that
  // account active, without email and name. The credential-store error is
  // returned unchanged; a key without exactly one colon fails with "Invalid
  // identity key format".
  [[nodiscard]] util::Result<Restored> restore_auth(std::string_view identity_key);

  [[nodiscard]] AuthState get_auth_state() const;

  // Deletes the saved tokens of the active account, or else of
  // `stored_identity_key`, then clears the account. A failed deletion leaves
  // the account signed in.
  [[nodiscard]] util::Result<void>
  sign_out_with_stored_identity(const std::optional<std::string> &stored_identity_key);

  // Holds the change lock (re-entrant) over a sequence of sign-in steps that
  // must not interleave with another change, such as a restore's database
  // writes.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> hold_changes() {
    return std::unique_lock(change_mutex_);
  }

  [[nodiscard]] static util::Result<IdTokenClaims> parse_id_token(std::string_view id_token) {
    return auth::parse_id_token(id_token);
  }

private:
  struct Account {
    UserIdentity identity;
    AuthTokens tokens;
  };
  struct Snapshot {
    std::optional<Account> account;
    std::uint64_t generation;
  };

  [[nodiscard]] Snapshot snapshot() const;
  // Replaces the account and starts a new generation.
  void replace_account(std::optional<Account> account);

  AuthConfig sign_in_config_;
  token_client::Limits limits_;
  keyring_store::KeyringStore token_store_;

  std::recursive_mutex change_mutex_;
  mutable std::mutex account_mutex_;
  std::optional<Account> active_account_;
  std::uint64_t generation_ = 0;
};

} // namespace auth
