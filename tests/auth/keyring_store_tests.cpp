#include <gtest/gtest.h>

#include "auth/keyring_schema.h"
#include "auth/keyring_store.h"
#include "keyring_fixture.h"

namespace {

using auth::AuthTokens;
using auth::keyring_store::KeyringStore;

class KeyringStoreTest : public ::testing::Test {
protected:
  void SetUp() override { keyring_test::clear_service(); }
  void TearDown() override {
    keyring_test::unlock_keyring();
    keyring_test::clear_service();
  }

  KeyringStore store;
  const AuthTokens tokens{"access-1", "refresh-1", "id.token.sig", 1'900'000'000};
};

TEST_F(KeyringStoreTest, StoredTokensComeBackThroughANewStore) {
  ASSERT_TRUE(store.store_tokens("T:O", tokens));
  EXPECT_EQ(keyring_test::raw_secrets("T:O"),
            std::vector<std::string>{"{\"access_token\":\"access-1\",\"refresh_token\":"
                                     "\"refresh-1\",\"id_token\":\"id.token.sig\","
                                     "\"expires_at\":1900000000}"});
  auto back = KeyringStore().retrieve_tokens("T:O");
  ASSERT_TRUE(back) << back.error().describe();
  EXPECT_EQ(*back, tokens);
}

// Entries saved by earlier builds, or by other programs under the same two
// attributes, are found only while the schema stays as it is.
TEST_F(KeyringStoreTest, EntriesKeepTheGenericSchemaMatchedOnServiceAndAccountAlone) {
  const SecretSchema *schema = auth::keyring_store::entry_schema();
  EXPECT_STREQ(schema->name, "org.freedesktop.Secret.Generic");
  EXPECT_EQ(schema->flags, SECRET_SCHEMA_DONT_MATCH_NAME);
  EXPECT_STREQ(schema->attributes[0].name, "service");
  EXPECT_EQ(schema->attributes[0].type, SECRET_SCHEMA_ATTRIBUTE_STRING);
  EXPECT_STREQ(schema->attributes[1].name, "account");
  EXPECT_EQ(schema->attributes[1].type, SECRET_SCHEMA_ATTRIBUTE_STRING);
  EXPECT_EQ(schema->attributes[2].name, nullptr);
}

TEST_F(KeyringStoreTest, StoringAgainReplacesTheOneEntry) {
  ASSERT_TRUE(store.store_tokens("T:O", tokens));
  const AuthTokens second{"access-2", "refresh-2", "", -5};
  ASSERT_TRUE(store.store_tokens("T:O", second));
  EXPECT_EQ(keyring_test::raw_secrets("T:O").size(), 1u);
  EXPECT_EQ(store.retrieve_tokens("T:O").value(), second);
  // Other accounts are separate entries.
  EXPECT_FALSE(store.retrieve_tokens("T:other"));
}

TEST_F(KeyringStoreTest, MissingEntryFailsRetrievalButCountsAsDeleted) {
  auto missing = store.retrieve_tokens("T:O");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to retrieve tokens from keyring");
  EXPECT_TRUE(KeyringStore::nothing_saved(missing.error()));

  EXPECT_TRUE(store.delete_tokens("T:O"));

  ASSERT_TRUE(store.store_tokens("T:O", tokens));
  ASSERT_TRUE(store.delete_tokens("T:O"));
  EXPECT_TRUE(keyring_test::raw_secrets("T:O").empty());
  EXPECT_TRUE(store.delete_tokens("T:O"));
}

TEST_F(KeyringStoreTest, StoredSecretIsReadByTheRecordRules) {
  struct Case {
    std::string secret;
    std::optional<AuthTokens> expected; // nullopt: "Failed to deserialize tokens"
  };
  const AuthTokens plain{"a", "r", "i", 7};
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":7})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","id_token":"i","expires_at":7})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7.5})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7.0})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":"7"})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":null})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":9223372036854775808})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":null,"expires_at":7})", std::nullopt},
      {R"(["a","r","i",7])", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7}x)", std::nullopt},
      {"", std::nullopt},
      {std::string(R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7})") +
           std::string("\0junk", 5),
       std::nullopt},
      {std::string(R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7})") +
           std::string(" \0", 2),
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":7,"extra":{"x":1,"x":2}})",
       plain},
      {" \t{\"access_token\":\"a\",\"refresh_token\":\"r\",\"id_token\":\"i\",\"expires_at\":7}"
       "\r\n ",
       plain},
      {R"({"expires_at":-9223372036854775808,"id_token":"","refresh_token":"","access_token":""})",
       AuthTokens{"", "", "", INT64_MIN}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.secret);
    keyring_test::put_raw("T:O", c.secret);
    auto read = store.retrieve_tokens("T:O");
    if (c.expected) {
      ASSERT_TRUE(read) << read.error().describe();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), "Failed to deserialize tokens");
      EXPECT_TRUE(KeyringStore::nothing_saved(read.error()));
    }
  }
}

TEST_F(KeyringStoreTest, SecretThatIsNotTextCountsAsNothingSaved) {
  keyring_test::put_raw("T:O", std::string("\xff\xfe{}", 4));
  auto read = store.retrieve_tokens("T:O");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Failed to retrieve tokens from keyring");
  EXPECT_TRUE(KeyringStore::nothing_saved(read.error()));
}

TEST_F(KeyringStoreTest, NegativeExpiryAndEmptyTextsRoundTrip) {
  const AuthTokens odd{"", "", "", -42};
  ASSERT_TRUE(store.store_tokens(":", odd));
  EXPECT_EQ(keyring_test::raw_secrets(":"),
            std::vector<std::string>{
                R"({"access_token":"","refresh_token":"","id_token":"","expires_at":-42})"});
  EXPECT_EQ(store.retrieve_tokens(":").value(), odd);
}

TEST_F(KeyringStoreTest, TextsAreEscapedAndKeptAsUtf8) {
  const AuthTokens odd{"quote\" back\\slash", "line\nfeed\x01", "ünïcødé ✓", 0};
  ASSERT_TRUE(store.store_tokens("T:O", odd));
  EXPECT_EQ(
      keyring_test::raw_secrets("T:O"),
      std::vector<std::string>{R"({"access_token":"quote\" back\\slash","refresh_token":)"
                               R"("line\nfeed\u0001","id_token":"ünïcødé ✓","expires_at":0})"});
  EXPECT_EQ(store.retrieve_tokens("T:O").value(), odd);
}

TEST_F(KeyringStoreTest, LockedKeyringIsAFailureNotAMissingEntry) {
  ASSERT_TRUE(store.store_tokens("T:O", tokens));
  keyring_test::lock_keyring();

  auto read = store.retrieve_tokens("T:O");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Failed to retrieve tokens from keyring");
  EXPECT_FALSE(KeyringStore::nothing_saved(read.error()));

  auto deleted = store.delete_tokens("T:O");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "Failed to delete tokens from keyring");

  keyring_test::unlock_keyring();
  EXPECT_EQ(store.retrieve_tokens("T:O").value(), tokens);
}

TEST_F(KeyringStoreTest, AccountNameThatCannotBeSentFailsAsTheEntry) {
  const std::string bad("T:\xff", 3);
  for (auto failure : {store.store_tokens(bad, tokens), store.delete_tokens(bad)})
    EXPECT_EQ(failure.error().message(), "Failed to create keyring entry");
  EXPECT_EQ(store.retrieve_tokens(bad).error().message(), "Failed to create keyring entry");
}

} // namespace
