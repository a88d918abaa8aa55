#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/tokens.h"
#include "util/error.h"

namespace auth::keyring_store {

// The credential-store service under which every account's tokens are kept.
inline constexpr std::string_view kServiceName = "com.kovrel.zeveze-notes";

// The cause beneath "Failed to retrieve tokens from keyring" when no entry
// exists for the account.
inline constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

// The signed-in accounts' tokens in the desktop's Secret Service (through
// libsecret): one entry per account, keyed by the service name and the
// account name, whose secret is the compact JSON of the tokens. Keeps no copy
// of anything; every call goes to the credential store and blocks, so callers
// run it on a command's thread, never on the main thread.
class KeyringStore {
public:
  KeyringStore() = default;

  // Creates the entry or replaces its secret.
  [[nodiscard]] util::Result<void> store_tokens(std::string_view account,
                                                const AuthTokens &tokens) const;
  // A missing entry is an error here ("Failed to retrieve tokens from keyring"
  // over kNoEntry).
  [[nodiscard]] util::Result<AuthTokens> retrieve_tokens(std::string_view account) const;
  // A missing entry counts as deleted.
  [[nodiscard]] util::Result<void> delete_tokens(std::string_view account) const;

  // The entry's secret text as it stands, whatever it holds, or nothing when
  // there is no entry: taken before a change that may have to be undone.
  [[nodiscard]] util::Result<std::optional<std::string>>
  saved_secret(std::string_view account) const;
  // Puts the entry back as saved_secret found it: the same secret, or no
  // entry at all.
  [[nodiscard]] util::Result<void> put_back(std::string_view account,
                                            const std::optional<std::string> &secret) const;

  [[nodiscard]] const std::string &service() const { return service_; }

  // True when a retrieval failed because nothing usable is saved: no entry, or
  // a secret that cannot be read as tokens. False for a store that is locked,
  // unreachable or failing, where the saved sign-in may well come back later.
  [[nodiscard]] static bool nothing_saved(const util::Error &retrieve_error);

private:
  std::string service_{kServiceName};
};

} // namespace auth::keyring_store
