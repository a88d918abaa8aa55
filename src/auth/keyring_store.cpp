/*
 * Turns tokens into keyring entries and back through libsecret's blocking calls. A store operation
 * opens an Entry, which checks the names and holds the connection, then searches, writes or
 * deletes through it. retrieve_tokens goes from search to lock check, secret, UTF-8 check and
 * parsing, and stops at the first step that fails. The error texts are more than wording, since
 * nothing_saved sorts retrieval failures by comparing them. To make a change undoable,
 * saved_secret has to run before it, and its result goes to put_back.
 */
#include "auth/keyring_store.h"

#include <libsecret/secret.h>
#include <memory>

#include "auth/keyring_schema.h"
#include "util/log.h"
#include "util/utf8.h"

namespace auth::keyring_store {
namespace {

constexpr std::string_view kStoreFailed = "Failed to store tokens in keyring";
// nothing_saved compares against this text, kDeserializeFailed and kNotText, so they must stay
// distinct from the other messages, and retrieve_tokens must go on reporting them unaltered.
constexpr std::string_view kRetrieveFailed = "Failed to retrieve tokens from keyring";
constexpr std::string_view kDeleteFailed = "Failed to delete tokens from keyring";
constexpr std::string_view kEntryFailed = "Failed to create keyring entry";
constexpr std::string_view kDeserializeFailed = "Failed to deserialize tokens";
constexpr std::string_view kNotText = "The stored secret is not valid UTF-8 text";
constexpr std::string_view kLocked = "The keyring holding the entry is locked";

// The flag leaves the schema name out of searches, so an item stored under another schema name
// still matches. The entry with a null name ends the attribute list.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::shared_ptr<spdlog::logger> logger() { return util::log::get("auth::keyring_store"); }

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
// Drops the reference held on each item as well as the list's own nodes.
struct ItemListFree {
  void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// Takes over the error: the message is copied first, then the error is freed. The clearing reaches
// just this function's copy of the pointer, so a caller must not touch its own afterwards.
util::Error error_from(GError *error) {
  util::Error out(error != nullptr ? error->message : "unknown credential-store error");
  g_clear_error(&error);
  return out;
}

// A handle on one entry: the connection to the Secret Service and the
// attributes that name the entry. Making it reads and writes nothing stored.
class Entry {
public:
  static util::Result<Entry> open(std::string_view service, std::string_view account) {
    // The names reach libsecret as C strings, which end at the first NUL: without this check, "a",
    // NUL, "b" would address the entry of "a".
    const auto usable = [](std::string_view name) {
      return name.find('\0') == std::string_view::npos &&
             g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
    };
    if (!usable(service) || !usable(account))
      return std::unexpected(util::Error(std::string(kEntryFailed),
                                         util::Error("names must be UTF-8 text without NUL")));
    GError *error = nullptr;
    SecretService *connection =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (connection == nullptr)
      return std::unexpected(util::Error(std::string(kEntryFailed), error_from(error)));
    // The Entry takes over the connection reference and releases it when destroyed.
    return Entry(connection, std::string(service), std::string(account));
  }

  // The entry's attribute table; a new reference for each call.
  [[nodiscard]] GHashTable *attributes() const {
    // The final null ends the variable argument list; without it libsecret would read past the
    // arguments.
    return secret_attributes_build(&kSchema, "service", service_.c_str(), "account",
                                   account_.c_str(), nullptr);
  }
  [[nodiscard]] SecretService *connection() const { return connection_.get(); }
  [[nodiscard]] const std::string &account() const { return account_; }

  // The matching items, unlocked where the desktop lets them be (it may ask
  // the user); an item that stays locked is returned locked.
  [[nodiscard]] util::Result<std::unique_ptr<GList, ItemListFree>> find(bool load_secrets) const {
    std::unique_ptr<GHashTable, HashTableUnref> attrs(attributes());
    GError *error = nullptr;
    // Without SECRET_SEARCH_ALL the search stops at one match, and delete_tokens would leave
    // duplicates behind.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets)
      flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList *items =
        secret_service_search_sync(connection(), &kSchema, attrs.get(),
                                   static_cast<SecretSearchFlags>(flags), nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(error_from(error));
    }
    // GLib represents an empty list as null, so a successful search without matches gives a null
    // pointer here, which callers test for.
    return std::unique_ptr<GList, ItemListFree>(items);
  }

private:
  Entry(SecretService *connection, std::string service, std::string account)
      : connection_(connection), service_(std::move(service)), account_(std::move(account)) {}

  std::unique_ptr<SecretService, GObjectUnref> connection_;
  std::string service_;
  std::string account_;
};

// False for a null list, which delete_tokens relies on when there is no entry.
bool any_locked(GList *items) {
  for (GList *it = items; it != nullptr; it = it->next)
    if (secret_item_get_locked(SECRET_ITEM(it->data)))
      return true;
  return false;
}

// Creates the entry or replaces its secret; the Secret Service replaces an
// item with the same attributes.
util::Result<void> write_secret(const Entry &entry, std::string_view secret) {
  std::unique_ptr<GHashTable, HashTableUnref> attrs(entry.attributes());
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The label is for people browsing the keyring; lookups go by the attributes.
  const std::string label = "Norvane sign-in (" + entry.account() + ")";
  GError *error = nullptr;
  if (!secret_service_store_sync(entry.connection(), &kSchema, attrs.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                 &error))
    return std::unexpected(util::Error(std::string(kStoreFailed), error_from(error)));
  return {};
}

} // namespace

const SecretSchema *entry_schema() { return &kSchema; }

util::Result<void> KeyringStore::store_tokens(std::string_view account,
                                              const AuthTokens &tokens) const {
  const std::string secret = to_json(tokens);
  const Entry entry = TRY(Entry::open(service_, account));
  TRY(write_secret(entry, secret));
  logger()->info("Stored tokens for account: {}", entry.account());
  return {};
}

util::Result<std::optional<std::string>>
KeyringStore::saved_secret(std::string_view account) const {
  const Entry entry = TRY(Entry::open(service_, account));
  auto found = TRY(entry.find(true));
  GList *items = found.get();
  if (items == nullptr)
    return std::optional<std::string>();
  // One locked match is enough to refuse, even when the first item, whose secret is used below, is
  // unlocked.
  if (any_locked(items))
    return util::fail(std::string(kLocked));
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(SECRET_ITEM(items->data)));
  if (!value)
    return util::fail("The entry's secret could not be loaded");
  gsize length = 0;
  // The bytes belong to value, so they are copied out before it is released. Copying by length
  // keeps a NUL, and no text check is made, so put_back gets the secret unchanged.
  const gchar *bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

util::Result<void> KeyringStore::put_back(std::string_view account,
                                          const std::optional<std::string> &secret) const {
  // No value means there was no entry, so whatever exists now is removed. An empty string is
  // different: it is written back as an empty secret.
  if (!secret)
    return delete_tokens(account);
  const Entry entry = TRY(Entry::open(service_, account));
  // Written directly, not through store_tokens, because the saved text need not parse as tokens.
  return write_secret(entry, *secret);
}

util::Result<AuthTokens> KeyringStore::retrieve_tokens(std::string_view account) const {
  const Entry entry = TRY(Entry::open(service_, account));
  // Puts the cause one level beneath kRetrieveFailed, where nothing_saved looks for it.
  const auto failed = [](std::string_view cause) {
    return std::unexpected(
        util::Error(std::string(kRetrieveFailed), util::Error(std::string(cause))));
  };

  auto found = entry.find(true);
  if (!found)
    return std::unexpected(std::move(found).error().context(std::string(kRetrieveFailed)));
  GList *items = found->get();
  if (items == nullptr)
    return failed(kNoEntry);
  if (any_locked(items))
    return failed(kLocked);

  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(SECRET_ITEM(items->data)));
  if (!value)
    return failed("The entry's secret could not be loaded");
  gsize length = 0;
  const gchar *bytes = secret_value_get(value.get(), &length);
  // A view into value's memory, so value must live until parsing is done.
  const std::string_view text(bytes, length);
  // A NUL is well-formed text; the record reader refuses it where it stands.
  if (!util::utf8::is_valid(text))
    return failed(kNotText);

  auto tokens = read_auth_tokens(text);
  // Here kDeserializeFailed is the outer message, not a cause under kRetrieveFailed; nothing_saved
  // tests for it first.
  if (!tokens)
    return std::unexpected(std::move(tokens).error().context(std::string(kDeserializeFailed)));
  logger()->info("Retrieved tokens for account: {}", entry.account());
  return std::move(*tokens);
}

util::Result<void> KeyringStore::delete_tokens(std::string_view account) const {
  const Entry entry = TRY(Entry::open(service_, account));
  const auto failed = [](util::Error cause) {
    return std::unexpected(util::Error(std::string(kDeleteFailed), std::move(cause)));
  };

  // Deleting needs no secrets, so they are not loaded.
  auto found = entry.find(false);
  if (!found)
    return failed(std::move(found).error());
  GList *items = found->get();
  // A locked item cannot be deleted; it must not count as gone.
  if (any_locked(items))
    return failed(util::Error(std::string(kLocked)));
  // Does nothing for a null list, so a missing entry ends in success. A failure stops the loop
  // midway: if the second of three items fails, the first is already gone and the other two
  // remain, for a later call to find again.
  for (GList *it = items; it != nullptr; it = it->next) {
    GError *error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &error))
      return failed(error_from(error));
  }
  logger()->info("Deleted tokens for account: {}", entry.account());
  return {};
}

// Expects an error from retrieve_tokens. A missing entry arrives as kRetrieveFailed over kNoEntry
// and gives true; a locked one arrives as kRetrieveFailed over kLocked and gives false. A failure
// to open the entry carries kEntryFailed on top and is false at the second test.
bool KeyringStore::nothing_saved(const util::Error &retrieve_error) {
  if (retrieve_error.message() == kDeserializeFailed)
    return true;
  if (retrieve_error.message() != kRetrieveFailed || retrieve_error.cause() == nullptr)
    return false;
  const std::string &cause = retrieve_error.cause()->message();
  return cause == kNoEntry || cause == kNotText;
}

} // namespace auth::keyring_store
