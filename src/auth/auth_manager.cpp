/*
 * Carries one account through sign-in, token refresh, restore and sign-out. Requests to the
 * identity provider run before the change lock is taken; under that lock the credential store is
 * dealt with first and the account in memory last, so an error on the way returns with the old
 * account still active. Code that needs the account beyond a moment works on a copy from
 * snapshot().
 */
#include "auth/auth_manager.h"

#include "config.h"
#include "util/log.h"

namespace auth {
namespace {

// A token is handed out only while it has at least this long to live.
constexpr std::int64_t kRefreshMarginSeconds = 300;

std::shared_ptr<spdlog::logger> logger() { return util::log::get("auth::manager"); }

// Settings that cannot serve a sign-in leave the application running; only
// the requests to the identity provider refuse, with the settings' reason.
util::Result<void> usable_for_requests(const AuthConfig &settings) {
  if (auto refusal = config::sign_in_refusal(settings))
    return util::fail(std::move(*refusal));
  return {};
}

} // namespace

void write_json(const AuthState &state, std::string &out) {
  out += "{\"is_authenticated\":";
  out += state.is_authenticated ? "true" : "false";
  out += ",\"identity\":";
  if (state.identity)
    append_json(*state.identity, out);
  else
    out += "null";
  out += ",\"last_token_refresh\":";
  out += state.last_token_refresh ? std::to_string(*state.last_token_refresh) : "null";
  out += '}';
}

AuthorizationRequest AuthManager::start_authorization_flow() const {
  return new_authorization_request(sign_in_config_);
}

// Both values are copied under one lock, so the generation belongs to the account beside it; read
// separately, they could come from either side of a change.
AuthManager::Snapshot AuthManager::snapshot() const {
  std::lock_guard guard(account_mutex_);
  return {active_account_, generation_};
}

// Callers hold the change lock as well, which is what keeps the generation still while a refresh
// compares it and commits. Clearing the account counts as a change too.
void AuthManager::replace_account(std::optional<Account> account) {
  std::lock_guard guard(account_mutex_);
  active_account_ = std::move(account);
  ++generation_;
}

util::Result<UserIdentity> AuthManager::exchange_code_for_tokens(std::string_view code,
                                                                 std::string_view verifier,
                                                                 const RecordSignIn &record) {
  TRY(usable_for_requests(sign_in_config_));
  const auto reply = TRY(token_client::exchange_code(sign_in_config_, code, verifier, limits_));
  auto sign_in = TRY(token_client::sign_in_from(reply, token_client::unix_now()));
  const std::string key = identity_key(sign_in.identity);

  const auto hold = hold_changes();
  // What the entry held before, so that a sign-in that cannot be recorded
  // leaves no live refresh token behind that nothing refers to. When it
  // cannot be read, the store below replaces it anyway; it is then removed.
  auto before = token_store_.saved_secret(key);
  TRY(token_store_.store_tokens(key, sign_in.tokens));
  if (auto recorded = record(key); !recorded) {
    // The saved secret is itself optional, so a failed read and a missing entry both end as an
    // empty value here, which has the entry removed.
    const std::optional<std::string> earlier = before ? std::move(*before) : std::nullopt;
    // A failure to put the entry back is only logged; the caller gets the error of `record`, the
    // cause of the whole retreat.
    if (auto put_back = token_store_.put_back(key, earlier); !put_back)
      logger()->warn("The credential entry of an unrecorded sign-in could not be put back "
                     "for account {}: {}",
                     key, put_back.error().describe());
    return std::unexpected(std::move(recorded).error());
  }
  // The identity is copied here because the next line still returns it, while the tokens are
  // needed no more and are moved.
  replace_account(Account{sign_in.identity, std::move(sign_in.tokens)});
  return std::move(sign_in.identity);
}

util::Result<std::string> AuthManager::get_access_token() {
  std::optional<Account> account = snapshot().account;
  if (!account)
    return util::fail("No active authentication");
  // With the clock at 1000, a token that expires at 1300 is still handed out, and one that expires
  // at 1299 is refreshed first.
  if (account->tokens.expires_at >= token_client::unix_now() + kRefreshMarginSeconds)
    return std::move(account->tokens.access_token);

  logger()->info("Access token expired or expiring soon, refreshing");
  auto tokens = TRY(refresh_token());
  return std::move(tokens.access_token);
}

util::Result<AuthTokens> AuthManager::refresh_token() {
  // `account` below refers into this copy, so it stays valid during the network wait even if the
  // active account is replaced meanwhile.
  const Snapshot before = snapshot();
  if (!before.account)
    return util::fail("No active authentication");
  const Account &account = *before.account;
  TRY(usable_for_requests(sign_in_config_));

  const auto reply =
      TRY(token_client::refresh(sign_in_config_, account.tokens.refresh_token, limits_));
  AuthTokens tokens =
      token_client::refreshed_tokens(reply, account.tokens.id_token, token_client::unix_now());

  // The generation is checked and the tokens are written under the change
  // lock, so a sign-out or sign-in cannot come between the two.
  const auto hold = hold_changes();
  // If the refresh began in generation 4 and a sign-out made it 5, the new tokens are dropped and
  // the answer is the one for no account; if another sign-in has followed, the second message is
  // given.
  if (snapshot().generation != before.generation) {
    if (!snapshot().account)
      return util::fail("No active authentication");
    return util::fail("The signed-in account changed while its token was being refreshed");
  }
  TRY(token_store_.store_tokens(identity_key(account.identity), tokens));
  {
    // Set directly and not through replace_account: a refresh keeps the same account, so the
    // generation must not rise.
    std::lock_guard guard(account_mutex_);
    active_account_ = Account{account.identity, tokens};
  }
  return tokens;
}

util::Result<AuthManager::Restored> AuthManager::restore_auth(std::string_view key) {
  const auto hold = hold_changes();
  AuthTokens tokens = TRY(token_store_.retrieve_tokens(key));

  // Exactly one colon is accepted: "t1:o1" splits into "t1" and "o1", while "t1" and "t1:o1:x" are
  // refused. The check comes before replace_account, so a bad key leaves the active account alone.
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos || key.find(':', colon + 1) != std::string_view::npos)
    return util::fail("Invalid identity key format");
  UserIdentity identity{std::string(key.substr(0, colon)), std::string(key.substr(colon + 1)),
                        std::nullopt, std::nullopt};

  replace_account(Account{identity, tokens});
  return Restored{std::move(identity), std::move(tokens)};
}

AuthState AuthManager::get_auth_state() const {
  // Reads the account in place under the lock, which spares the copy of the tokens that snapshot()
  // would make.
  std::lock_guard guard(account_mutex_);
  if (!active_account_)
    return {};
  return {true, active_account_->identity, active_account_->tokens.expires_at};
}

util::Result<void>
AuthManager::sign_out_with_stored_identity(const std::optional<std::string> &stored_identity_key) {
  const auto hold = hold_changes();
  // The active account takes precedence over the stored key. With neither there is nothing to
  // delete, and the sign-out still succeeds and starts a new generation.
  std::optional<std::string> name = stored_identity_key;
  if (const auto account = snapshot().account)
    name = identity_key(account->identity);
  if (name)
    TRY(token_store_.delete_tokens(*name));
  replace_account(std::nullopt);
  return {};
}

} // namespace auth
