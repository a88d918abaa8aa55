#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "huge_body.h"
#include "loopback_server.h"

namespace httplib {
class Server;
}

namespace fakes {

// A notes service on 127.0.0.1 for the tests. It keeps notes with versions
// under `base_url()` (path "/api", as the hosted service has), answers
// GET/POST/PATCH/DELETE /v1/notes[/{id}] and GET /v1/notes/{id}/recording,
// refuses a change based on a stale version with 409 and a conflict body, and
// can be told to fail in the ways a real service fails.
class FakeNotesService {
public:
  using Json = nlohmann::ordered_json;

  enum class Fault {
    none,
    server_error,    // 500 with the body "boom"
    unauthorized,    // 401
    slow,            // waits `slow_delay` before answering normally
    malformed_json,  // 200 with a body that is not JSON
    drop_connection, // closes the connection without a reply
    cut_body,        // 200 whose body ends before its announced length
    canned,          // answers `canned_reply`
    huge_body,       // answers the huge body of `set_huge_body`
  };

  struct Reply {
    int status = 200;
    std::string body;
    // Sent as the Content-Type header; when absent, the server library
    // sends "text/plain" for a non-empty body.
    std::optional<std::string> content_type = "application/json";
  };

  struct Request {
    std::string method;
    std::string target; // as sent, before percent-decoding
    std::string authorization;
    std::string content_type;
    std::string body;
  };

  explicit FakeNotesService(std::string token = "test-token");
  ~FakeNotesService();
  FakeNotesService(const FakeNotesService &) = delete;
  FakeNotesService &operator=(const FakeNotesService &) = delete;

  [[nodiscard]] int port() const { return server_.port(); }
  // "http://127.0.0.1:{port}/api"
  [[nodiscard]] std::string base_url() const;
  // The bearer token that requests must carry.
  [[nodiscard]] const std::string &token() const { return token_; }

  // The failure of the next `count` requests (every request when negative),
  // or only of those of `method` when one is named.
  void set_fault(Fault fault, int count = -1, std::string method = {});
  void set_slow_delay(std::chrono::milliseconds delay);
  void set_canned_reply(Reply reply);
  // Also starts the count of its bytes sent over.
  void set_huge_body(HugeBody body);
  // The bytes of huge bodies sent since the last `set_huge_body`.
  [[nodiscard]] std::size_t huge_bytes_sent() const { return *huge_sent_; }

  // A complete note object as the service writes it.
  [[nodiscard]] static Json make_note(const std::string &id, const std::string &title = "",
                                      int version = 1);
  // Stores `note` as it is (replacing one with the same id).
  void put_note(Json note);
  [[nodiscard]] std::optional<Json> note(const std::string &id) const;
  [[nodiscard]] std::vector<Json> notes() const;
  void set_recording(const std::string &id, std::string bytes,
                     std::optional<std::string> content_type);

  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::size_t request_count() const;

private:
  struct Recording {
    std::string bytes;
    std::optional<std::string> content_type;
  };

  void route();
  // Closes the server's side of the connection that comes from `remote_port`.
  void drop_connection(int remote_port) const;
  std::string now_text();

  std::string token_;
  mutable std::mutex mutex_;
  LoopbackServer server_{"fake notes service", mutex_};
  Fault fault_ = Fault::none;
  int fault_count_ = 0;
  std::string fault_method_;
  std::chrono::milliseconds slow_delay_{std::chrono::seconds(30)};
  Reply canned_;
  HugeBody huge_;
  SentBytes huge_sent_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::string> order_; // ids in the order they were first stored
  std::map<std::string, Json> notes_;
  std::map<std::string, Recording> recordings_;
  std::vector<Request> requests_;
  int next_id_ = 1;
  int clock_ = 0;
};

} // namespace fakes
