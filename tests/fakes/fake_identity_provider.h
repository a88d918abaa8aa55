#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "huge_body.h"
#include "loopback_server.h"

namespace httplib {
class Server;
}

namespace fakes {

// An identity provider on 127.0.0.1 for the tests: an authorize endpoint that
// redirects straight back with a code (or an error), and a token endpoint
// that checks the code's PKCE verifier and answers tokens with an unsigned ID
// token. Its endpoints live under `authority()`, as the real provider's do.
class FakeIdentityProvider {
public:
  struct Account {
    std::string tid = "tenant-1";
    std::string oid = "object-1";
    std::optional<std::string> email = "ada@example.test";
    std::optional<std::string> name = "Ada";
  };

  // How the next replies look; change it between requests.
  struct Behaviour {
    bool include_refresh_token = true;
    bool include_id_token = true;
    bool claims_have_tid = true;
    std::string expires_in_json = "3600"; // the JSON text of "expires_in"
    int error_status = 0;                 // non-zero: the token endpoint answers this status
    std::string error_body{};
    std::string error_content_type = "text/plain; charset=utf-8";
    // The token endpoint's reply (the error reply, or else the tokens) breaks
    // off after its first bytes: the connection closes short of its length.
    bool cut_body = false;
    std::chrono::milliseconds stall{0}; // the token endpoint waits this long before answering
    std::string authorize_error{};      // non-empty: the authorize endpoint redirects with it
    // The token endpoint answers this body instead of its own.
    std::optional<HugeBody> huge_body{};
  };

  struct TokenRequest {
    std::string content_type;
    std::string body;
    std::map<std::string, std::string> form;
  };

  explicit FakeIdentityProvider(std::string tenant_path = "tenant-1");
  ~FakeIdentityProvider();
  FakeIdentityProvider(const FakeIdentityProvider &) = delete;
  FakeIdentityProvider &operator=(const FakeIdentityProvider &) = delete;

  [[nodiscard]] int port() const { return server_.port(); }
  // "http://127.0.0.1:{port}/{tenant_path}"
  [[nodiscard]] std::string authority() const;

  // Also starts the count of huge-body bytes sent over.
  void set_behaviour(Behaviour behaviour);
  // The bytes of huge bodies sent since the last `set_behaviour`.
  [[nodiscard]] std::size_t huge_bytes_sent() const { return *huge_sent_; }
  void set_account(Account account);

  // A single-use code bound to a challenge, as the authorize endpoint mints.
  std::string issue_code(const std::string &challenge, const std::string &client_id,
                         const std::string &redirect_uri);
  // Marks a refresh token as issued, for refresh tests that start from a saved set.
  void accept_refresh_token(const std::string &refresh_token);

  [[nodiscard]] std::vector<TokenRequest> token_requests() const;
  // The ID token that a reply would carry for the current account.
  [[nodiscard]] std::string id_token() const;

  static std::string s256(const std::string &verifier);
  static std::string base64url(const std::string &bytes);

private:
  struct Grant {
    std::string challenge, client_id, redirect_uri;
  };

  std::string token_reply_locked();
  std::string id_token_locked() const;

  std::string tenant_path_;
  mutable std::mutex mutex_;
  LoopbackServer server_{"fake identity provider", mutex_};
  Behaviour behaviour_;
  SentBytes huge_sent_ = std::make_shared<std::atomic<std::size_t>>(0);
  Account account_;
  std::map<std::string, Grant> codes_;
  std::vector<std::string> refresh_tokens_;
  std::vector<TokenRequest> requests_;
  int counter_ = 0;
};

} // namespace fakes
