#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <string>
#include <vector>

#include "auth/keyring_schema.h"
#include "auth/keyring_store.h"

// Direct access to the test session's Secret Service, beside the store under
// test: raw secrets, entry counts, and locking and unlocking the login
// keyring. The session comes from tests/auth/with_keyring.sh, which unlocks
// the login keyring with kKeyringPassword.
namespace keyring_test {

inline constexpr const char *kKeyringPassword = "norvane-test";

inline SecretService *service() {
  GError *error = nullptr;
  SecretService *s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_NE(s, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return s;
}

// Writes `secret` as the entry of `account`, as another program might.
inline void put_raw(const std::string &account, const std::string &secret) {
  GError *error = nullptr;
  const bool ok = secret_password_store_binary_sync(
      auth::keyring_store::entry_schema(), SECRET_COLLECTION_DEFAULT, "raw",
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"), nullptr,
      &error, "service", std::string(auth::keyring_store::kServiceName).c_str(), "account",
      account.c_str(), nullptr);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
}

// The secrets of every entry under `account`, locked ones left out.
inline std::vector<std::string> raw_secrets(const std::string &account) {
  SecretService *s = service();
  GHashTable *attrs = secret_attributes_build(
      auth::keyring_store::entry_schema(), "service",
      std::string(auth::keyring_store::kServiceName).c_str(), "account", account.c_str(), nullptr);
  GError *error = nullptr;
  GList *items = secret_service_search_sync(
      s, auth::keyring_store::entry_schema(), attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  std::vector<std::string> out;
  for (GList *it = items; it != nullptr; it = it->next) {
    SecretValue *value = secret_item_get_secret(SECRET_ITEM(it->data));
    if (value == nullptr)
      continue;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    out.emplace_back(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  return out;
}

inline SecretCollection *login_collection(SecretService *s) {
  GError *error = nullptr;
  SecretCollection *c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, nullptr, &error);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return c;
}

inline void lock_keyring() {
  SecretService *s = service();
  SecretCollection *c = login_collection(s);
  GList *objects = g_list_append(nullptr, c);
  GError *error = nullptr;
  EXPECT_EQ(secret_service_lock_sync(s, objects, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_clear_error(&error);
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(s);
}

// Unlocks the login keyring with its password, without a prompt, through the
// daemon's own interface (a plain session carries the password).
inline void unlock_keyring() {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << (error ? error->message : "");
  GVariant *opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(opened, nullptr) << (error ? error->message : "");
  GVariant *output = nullptr;
  const gchar *session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);

  SecretService *s = service();
  SecretCollection *c = login_collection(s);
  const std::string collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(c));
  GVariant *password =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, strlen(kKeyringPassword), 1);
  GVariant *secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    password, "text/plain");
  GVariant *done = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", collection.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  EXPECT_NE(done, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  if (done)
    g_variant_unref(done);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(c);
  g_object_unref(s);
  g_object_unref(bus);
}

// Removes every entry of the service, so that each test starts empty even
// when the binary runs all of them in one session.
inline void clear_service() {
  GError *error = nullptr;
  secret_password_clear_sync(auth::keyring_store::entry_schema(), nullptr, &error, "service",
                             std::string(auth::keyring_store::kServiceName).c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
}

} // namespace keyring_test
