#include "commands/auth/auth_commands.h"

#include "commands/dispatcher.h"
#include "db/repository/metadata_repository.h"
#include "util/log.h"

namespace commands::auth {
namespace {

using ::auth::AuthManager;
using db::repository::MetadataRepository;

constexpr std::string_view kIdentityKey = "auth_identity_key";
constexpr std::string_view kActiveOwner = "active_owner_id";

// Only the outermost message travels on.
template <typename T> util::Result<T> outermost(util::Result<T> result) {
  if (!result)
    return util::fail(result.error().message());
  return result;
}

// True when the saved sign-in can never come back as it is.
bool beyond_repair(const util::Error &restore_error) {
  return restore_error.message() == "Invalid identity key format" ||
         ::auth::keyring_store::KeyringStore::nothing_saved(restore_error);
}

} // namespace

util::Result<void> restore_manager_if_needed(AuthManager &manager, const db::Database &db) {
  if (manager.get_auth_state().is_authenticated)
    return {};
  // A sign-in, sign-out or other restore finishes before this one looks.
  const auto hold = manager.hold_changes();
  if (manager.get_auth_state().is_authenticated)
    return {};

  const MetadataRepository metadata(db);
  const std::optional<std::string> key = TRY(outermost(metadata.get(kIdentityKey)));
  if (!key)
    return outermost(metadata.remove(kActiveOwner));

  auto restored = manager.restore_auth(*key);
  if (restored)
    return outermost(metadata.set(kActiveOwner, *key));

  const util::Error &error = restored.error();
  util::log::get("commands::auth")
      ->warn("Stored sign-in could not be restored: {}", error.message());
  if (!beyond_repair(error))
    return util::fail(error.message());
  TRY(outermost(metadata.remove(kIdentityKey)));
  TRY(outermost(metadata.remove(kActiveOwner)));
  return util::fail(std::string(kSignInExpired));
}

util::Result<::auth::AuthState> get_auth_state(const db::Database &db, AuthManager &manager) {
  if (auto restored = restore_manager_if_needed(manager, db); !restored) {
    const std::string &message = restored.error().message();
    if (message.find("not configured") != std::string::npos ||
        message.find("sign-in has expired") != std::string::npos)
      return ::auth::AuthState{};
    return std::unexpected(std::move(restored).error());
  }
  return manager.get_auth_state();
}

util::Result<void> sign_out(const db::Database &db, AuthManager &manager) {
  const auto hold = manager.hold_changes();
  const MetadataRepository metadata(db);
  const std::optional<std::string> stored = TRY(outermost(metadata.get(kIdentityKey)));
  TRY(outermost(manager.sign_out_with_stored_identity(stored)));
  TRY(outermost(metadata.remove(kIdentityKey)));
  return outermost(metadata.remove(kActiveOwner));
}

void register_commands(Dispatcher &dispatcher) {
  dispatcher.add("get_auth_state", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<AuthManager>("authManager"));
    return to_reply(get_auth_state(*db, *manager));
  });
  dispatcher.add("sign_out", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<AuthManager>("authManager"));
    return to_reply(sign_out(*db, *manager));
  });
}

} // namespace commands::auth
