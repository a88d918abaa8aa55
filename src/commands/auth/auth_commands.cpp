#include "commands/auth/auth_commands.h"

#include "api/json_text.h"
#include "auth/redirect_uri.h"
#include "commands/dispatcher.h"
#include "config.h"
#include "db/repository/metadata_repository.h"
#include "db/transaction.h"
#include "util/log.h"

#include <cstdint>

namespace commands::auth {
namespace {

using ::auth::AuthManager;
using db::repository::MetadataRepository;

constexpr std::string_view kIdentityKey = "auth_identity_key";
constexpr std::string_view kActiveOwner = "active_owner_id";

// True when the saved sign-in can never come back as it is.
bool beyond_repair(const util::Error &restore_error) {
  return restore_error.message() == "Invalid identity key format" ||
         ::auth::keyring_store::KeyringStore::nothing_saved(restore_error);
}

// Writes the new account's keys in one transaction: a sign-in that cannot be
// recorded must not leave one key written without the other.
util::Result<void> record_sign_in(const db::Database &db, const std::string &identity_key) {
  const auto hold = db.conn()->lock();
  auto savepoint = TRY(db::Savepoint::begin(*db.conn()));
  const MetadataRepository metadata(db);
  TRY(metadata.set(kIdentityKey, identity_key));
  TRY(metadata.set(kActiveOwner, identity_key));
  return savepoint.commit();
}

// How long a start waits for an earlier flow's listener to let its port go.
// The listener closes as soon as its wait sees the cancellation; only a wait
// not yet begun (its job still queued) takes longer.
constexpr std::chrono::seconds kEarlierFlowLetGo{5};

} // namespace

void PkceState::close() const {
  std::lock_guard guard(pending_auth->mutex);
  pending_auth->closed = true;
  if (pending_auth->waiting)
    pending_auth->waiting->cancel();
  pending_auth->pending.reset();
}

void write_json(const AuthFlowResponse &response, std::string &out) {
  out += "{\"authorization_url\":";
  api::json_text::append_string(out, response.authorization_url);
  out += '}';
}

void write_json(const CompleteAuthResponse &response, std::string &out) {
  out += "{\"identity\":";
  ::auth::append_json(response.identity, out);
  out += '}';
}

util::Result<AuthFlowResponse> start_auth_flow(PkceState &state) {
  auto settings = config::auth_config();
  if (!settings)
    return util::fail(std::move(settings).error());
  auto target = TRY(::auth::loopback::parse_redirect_uri(settings->redirect_uri));

  // An earlier sign-in has been given up by the user (the page lets a new
  // attempt start only then): one still waiting for its redirect ends, and one
  // never awaited (its page went between the start and the completion) is
  // dropped, so that its port closes before this one binds. Kept, either
  // would hold the port until a restart. One whose browser could not be
  // opened has ended already (end_unopened_flow).
  std::optional<::auth::loopback::CallbackListener::Canceller> earlier;
  std::optional<PendingAuth> held;
  {
    std::lock_guard guard(state.pending_auth->mutex);
    if (state.pending_auth->closed)
      return util::fail("Authentication state is unavailable");
    earlier = state.pending_auth->waiting;
    held = std::exchange(state.pending_auth->pending, std::nullopt);
  }
  held.reset();
  if (earlier)
    (void)earlier->cancel_and_wait(kEarlierFlowLetGo); // else the bind below says why
  auto listener = TRY(::auth::loopback::CallbackListener::bind(target.port));

  // A manager of its own, from the settings just read, only to form the
  // address.
  ::auth::AuthorizationRequest request =
      AuthManager(std::move(*settings)).start_authorization_flow();
  PendingAuth flow{std::move(request.verifier), std::move(target.url), std::move(listener),
                   std::move(request.state), request.url};

  std::optional<PendingAuth> replaced;
  {
    std::lock_guard guard(state.pending_auth->mutex);
    if (state.pending_auth->closed)
      return util::fail("Authentication state is unavailable");
    replaced = std::exchange(state.pending_auth->pending, std::move(flow));
  }
  // A flow started at the same time is dropped outside the lock; its port closes.
  replaced.reset();
  return AuthFlowResponse{std::move(request.url)};
}

bool end_unopened_flow(PkceState &state, std::string_view authorization_url,
                       std::string_view cause) {
  std::optional<PendingAuth> ended;
  {
    std::lock_guard guard(state.pending_auth->mutex);
    std::optional<PendingAuth> &held = state.pending_auth->pending;
    if (!held || held->authorization_url != authorization_url)
      return false;
    ended = std::exchange(held, std::nullopt);
  }
  const std::uint16_t port = ended->listener.port();
  // Closed before the log line, so that whoever reads it finds the port free.
  ended.reset();
  util::log::get("commands::auth")
      ->warn("Sign-in ended, its listener on port {} closed: the browser could not be opened: {}",
             port, cause);
  return true;
}

TakenFlow::TakenFlow(TakenFlow &&other) noexcept
    : flow_(std::exchange(other.flow_, std::nullopt)), slot_(std::move(other.slot_)) {}

TakenFlow::~TakenFlow() { release(); }

void TakenFlow::release() {
  if (!flow_ || !slot_)
    return;
  {
    // Only this flow's own entry: a later flow may be waiting by now.
    std::lock_guard guard(slot_->mutex);
    if (slot_->waiting && *slot_->waiting == flow_->listener.canceller())
      slot_->waiting.reset();
  }
  flow_.reset();
}

util::Result<TakenFlow::Callback> TakenFlow::wait(std::stop_token stop) && {
  if (!flow_)
    return util::fail("No active authentication flow");
  PendingAuth &flow = *flow_;
  util::Result<std::string> code = [&] {
    const std::stop_callback on_stop(stop, [canceller = flow.listener.canceller()] {
      canceller.cancel();
    });
    return flow.listener.wait_for_code(flow.redirect_url, flow.state);
  }();
  ::auth::pkce::PkceVerifier verifier = std::move(flow.verifier);
  release();
  if (!code)
    return std::unexpected(std::move(code).error());
  return Callback{std::move(*code), std::move(verifier)};
}

util::Result<TakenFlow> take_auth_flow(PkceState &state) {
  const std::shared_ptr<PkceState::Slot> slot = state.pending_auth;
  std::lock_guard guard(slot->mutex);
  if (!slot->pending)
    return util::fail("No active authentication flow");
  PendingAuth flow = std::move(*slot->pending);
  slot->pending.reset();
  slot->waiting = flow.listener.canceller();
  return TakenFlow(std::move(flow), slot);
}

util::Result<CompleteAuthResponse> finish_auth_flow(TakenFlow flow, std::stop_token stop,
                                                    const db::Database &db, AuthManager &manager,
                                                    const OwnerChangeHold &hold_owner) {
  auto callback = std::move(flow).wait(std::move(stop));
  if (!callback)
    return std::unexpected(std::move(callback).error());

  // Before the change lock, in the order trigger_sync takes them.
  std::shared_ptr<void> owner_hold;
  if (hold_owner)
    owner_hold = TRY(hold_owner());
  auto identity = manager.exchange_code_for_tokens(
      callback->code, callback->verifier.verifier,
      [&db](const std::string &identity_key) { return record_sign_in(db, identity_key); });
  if (!identity)
    return std::unexpected(std::move(identity).error());
  return CompleteAuthResponse{std::move(*identity)};
}

util::Result<void> restore_manager_if_needed(AuthManager &manager, const db::Database &db) {
  if (manager.get_auth_state().is_authenticated)
    return {};
  // A sign-in, sign-out or other restore finishes before this one looks.
  const auto hold = manager.hold_changes();
  if (manager.get_auth_state().is_authenticated)
    return {};

  const MetadataRepository metadata(db);
  const std::optional<std::string> key = TRY(metadata.get(kIdentityKey));
  if (!key)
    return metadata.remove(kActiveOwner);

  auto restored = manager.restore_auth(*key);
  if (restored)
    return metadata.set(kActiveOwner, *key);

  const util::Error &error = restored.error();
  util::log::get("commands::auth")
      ->warn("Stored sign-in could not be restored: {}", error.message());
  if (!beyond_repair(error))
    return std::unexpected(error);
  TRY(metadata.remove(kIdentityKey));
  TRY(metadata.remove(kActiveOwner));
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
  const std::optional<std::string> stored = TRY(metadata.get(kIdentityKey));
  TRY(manager.sign_out_with_stored_identity(stored));
  TRY(metadata.remove(kIdentityKey));
  return metadata.remove(kActiveOwner);
}

void register_commands(Dispatcher &dispatcher) {
  dispatcher.add("start_auth_flow", [](const Call &call) -> util::Result<std::string> {
    auto state = TRY(call.state<PkceState>("pkceState"));
    return to_reply(start_auth_flow(*state));
  });
  // The wait for the browser runs on the network pool: it holds no worker,
  // however long the user takes.
  dispatcher.add_network("complete_auth_flow", [](const Call &call) -> util::Result<NetworkWork> {
    auto state = TRY(call.state<PkceState>("pkceState"));
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<AuthManager>("authManager"));
    auto flow = TRY(take_auth_flow(*state));
    return NetworkWork([flow = std::move(flow), db = std::move(db), manager = std::move(manager),
                        hold = owner_change_hold(call)](
                           std::stop_token stop) mutable -> util::Result<std::string> {
      return to_reply(finish_auth_flow(std::move(flow), std::move(stop), *db, *manager, hold));
    });
  });
  dispatcher.add("get_auth_state", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<AuthManager>("authManager"));
    return to_reply(get_auth_state(*db, *manager));
  });
  dispatcher.add("sign_out", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<AuthManager>("authManager"));
    std::shared_ptr<void> owner_hold;
    if (const OwnerChangeHold hold = owner_change_hold(call))
      owner_hold = TRY(hold());
    return to_reply(sign_out(*db, *manager));
  });
}

} // namespace commands::auth
