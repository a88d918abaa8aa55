#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "api/requests.h"
#include "util/error.h"

namespace api {

// Connect and total time-outs of every request.
struct ClientTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(5)};
  // From the start of connecting until the reply body has been read.
  std::chrono::milliseconds total{std::chrono::seconds(12)};
};

// The largest reply body of each kind that is read, far above any real one:
// a reply that goes past its limit is cut off there and its request fails
// with a message naming the limit, so that a broken or hostile service cannot
// fill the host's memory (or the page's, which gets a recording whole).
struct ReplyLimits {
  // GET /v1/notes; a list of 10,000 notes is about 8 MB of JSON.
  std::size_t note_list = std::size_t{64} << 20;
  // Every other note request: one note, or an error text.
  std::size_t note = std::size_t{16} << 20;
  // A voice recording: minutes of audio are a few MB.
  std::size_t recording = std::size_t{128} << 20;
};

// A voice recording as the service serves it.
struct Recording {
  std::string bytes;
  std::string content_type;
};

// Gives a valid access token before each request (it may refresh first),
// waiting for it no longer than until the request's `stop`. Its error
// reaches the caller unchanged and nothing is sent.
using AccessTokenSource = std::function<util::Result<std::string>(std::stop_token stop)>;

// The client of the notes service: JSON bodies and bearer tokens over HTTPS.
// Each call is a plain blocking transfer that ends early, with its send text,
// when `stop` is requested; run it off the command pool. Safe to use from
// several threads at once. It never retries. A reply past its ReplyLimits
// fails with an error of kind util::ErrorKind::reply_too_large.
class NotesApiClient {
public:
  // Refuses a base address that is not https, unless its host is this
  // machine's loopback.
  [[nodiscard]] static util::Result<NotesApiClient> create(std::string base_url,
                                                           AccessTokenSource access_token,
                                                           ClientTimeouts timeouts = {},
                                                           ReplyLimits limits = {});

  // The base address from VITE_NOTES_API_BASE_URL, else the built-in one.
  [[nodiscard]] static util::Result<NotesApiClient> from_settings(AccessTokenSource access_token,
                                                                  ClientTimeouts timeouts = {});

  NotesApiClient(NotesApiClient &&) noexcept;
  NotesApiClient &operator=(NotesApiClient &&) noexcept;
  ~NotesApiClient();

  [[nodiscard]] const std::string &base_url() const { return base_url_; }

  // GET /v1/notes.
  [[nodiscard]] util::Result<std::vector<ApiNote>> get_notes(std::stop_token stop = {}) const;
  // POST /v1/notes.
  [[nodiscard]] util::Result<ApiNote> create_note(const ApiCreateNoteRequest &request,
                                                  std::stop_token stop = {}) const;
  // PATCH /v1/notes/{id}. A stale version fails with an error of kind
  // util::ErrorKind::version_conflict ("Version conflict: ...").
  [[nodiscard]] util::Result<ApiNote> update_note(std::string_view id,
                                                  const ApiUpdateNoteRequest &request,
                                                  std::stop_token stop = {}) const;
  // DELETE /v1/notes/{id}; a note that is already gone (404) counts as done.
  [[nodiscard]] util::Result<void> delete_note(std::string_view id,
                                               std::stop_token stop = {}) const;
  // GET /v1/notes/{id}/recording.
  [[nodiscard]] util::Result<Recording> get_recording(std::string_view id,
                                                      std::stop_token stop = {}) const;

  // Parts of the implementation, named here so that its helpers can use them.
  struct Reply;
  class Transport;

private:
  NotesApiClient(std::string base_url, AccessTokenSource access_token, ReplyLimits limits,
                 std::unique_ptr<Transport> transport);

  // The limit of a request's reply and what its message calls the reply.
  struct Bound {
    std::size_t bytes;
    std::string_view what;
  };

  [[nodiscard]] std::string note_url(std::string_view id) const;
  [[nodiscard]] util::Result<Reply> send(std::string_view method, const std::string &url,
                                         const std::string *body, std::string_view send_text,
                                         Bound bound, const std::stop_token &stop) const;

  std::string base_url_;
  AccessTokenSource access_token_;
  ReplyLimits limits_;
  std::unique_ptr<Transport> transport_;
};

// True for the error that a refused version check gives.
[[nodiscard]] inline bool is_version_conflict(const util::Error &error) {
  return error.kind() == util::ErrorKind::version_conflict;
}

// True for the error of a request about a note the service does not have.
[[nodiscard]] inline bool is_not_found(const util::Error &error) {
  return error.kind() == util::ErrorKind::not_found;
}

} // namespace api
