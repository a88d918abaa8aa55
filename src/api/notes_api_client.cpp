/*
 * Carries out note operations as blocking HTTP requests through libcurl. Each operation builds its
 * address and any JSON body and calls send, which gets a token, borrows a transfer slot from the
 * Transport pool, runs the transfer and returns a Reply; the operation then turns status and body
 * into a value or an error. The pool's free list is the state that concurrent requests share,
 * guarded by a mutex, while a slot belongs to one transfer at a time. Clients are built through
 * create, which initialises libcurl before the first handle is made.
 */
#include "api/notes_api_client.h"

#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "api/http_text.h"
#include "auth/url_encoding.h"
#include "config.h"
#include "util/ascii.h"
#include "util/charset.h"
#include "util/reply_body.h"
#include "util/reply_head.h"

namespace api {

struct NotesApiClient::Reply {
  long status = 0;
  // The raw value of the first Content-Type header, when there was one.
  std::optional<std::string> content_type;
  std::string body;
  // Set when the headers arrived but the body could not be read whole.
  std::optional<util::Error> body_error;

  // An incomplete body gives an empty text, so an error message built from it still shows the
  // status but no cut-off fragment.
  [[nodiscard]] std::string text() const {
    if (body_error)
      return {};
    return util::charset::decode_body(body, content_type.value_or(""));
  }
};

namespace {

// One transfer slot: an easy handle and the multi handle that drives it, kept
// between requests so that connections are reused.
struct Slot {
  CURL *easy = nullptr;
  CURLM *multi = nullptr;

  // A copy would clean up the same handles twice, so slots are passed around by unique_ptr.
  Slot() = default;
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  // Either pointer can be null when acquire managed to create just one of the two. send detaches
  // the easy handle before it returns a slot, so the two are independent by the time they are
  // cleaned up.
  ~Slot() {
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
  }
};

struct CurlList {
  curl_slist *list = nullptr;
  CurlList() = default;
  CurlList(const CurlList &) = delete;
  CurlList &operator=(const CurlList &) = delete;
  // libcurl does not copy a header list, so this object must outlive the transfer that uses it.
  // Freeing a null list does nothing.
  ~CurlList() { curl_slist_free_all(list); }
  bool add(const std::string &line) {
    // On failure the append returns null and leaves the old list intact. Assigning the result
    // straight to `list` would lose the lines already added.
    curl_slist *next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      return false;
    list = next;
    return true;
  }
};

// What the callbacks of one transfer fill.
struct Transfer {
  explicit Transfer(std::size_t limit) : body(limit) {}
  NotesApiClient::Reply reply;
  util::http::ReplyHead head;
  util::http::BoundedBody body;
  // Borrowed from the caller of send and set before the transfer starts; on_progress reads it
  // without a null check.
  const std::stop_token *stop = nullptr;
};

// The data is not null-terminated, so its length comes from the two counts. Returning a different
// number would make libcurl abort the transfer.
std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
  static_cast<Transfer *>(user)->head.read_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  // A short count stops the transfer.
  return t.body.append(std::string_view(data, size * count)) ? size * count : 0;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which send treats like a
// cancellation seen in its own loop.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto &t = *static_cast<Transfer *>(user);
  return t.stop->stop_requested() ? 1 : 0;
}

// Clients may be created on several threads, and call_once makes the later ones wait until the
// first initialisation has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

class NotesApiClient::Transport {
public:
  explicit Transport(ClientTimeouts timeouts) : timeouts_(timeouts) {}

  // Takes a free slot, or makes one.
  [[nodiscard]] std::unique_ptr<Slot> acquire() {
    {
      // The lock covers just the free list; new handles are made outside it, so a slow creation
      // does not hold up other requests. Taking from the back reuses the slot returned last, whose
      // connection is the likeliest to be still open.
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto slot = std::move(free_.back());
        free_.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->easy = curl_easy_init();
    slot->multi = curl_multi_init();
    // The half-made slot is freed by its destructor on this return.
    if (slot->easy == nullptr || slot->multi == nullptr)
      return nullptr;
    return slot;
  }

  // The slot must be detached and hold no pointers into the caller's stack, because another thread
  // can take it as soon as it is in the list. The list has no cap and grows to the largest number
  // of slots in use at once.
  void release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(slot));
  }

  [[nodiscard]] const ClientTimeouts &timeouts() const { return timeouts_; }

private:
  ClientTimeouts timeouts_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> free_;
};

util::Result<NotesApiClient> NotesApiClient::create(std::string base_url,
                                                    AccessTokenSource access_token,
                                                    ClientTimeouts timeouts, ReplyLimits limits) {
  // A value here is the reason for refusing the address; an empty optional means it is accepted.
  if (auto refusal = config::address_refusal(config::notes_api_base_url_var, base_url))
    return util::fail(std::move(*refusal));
  global_init();
  auto transport = std::make_unique<Transport>(timeouts);
  // Make one slot now, so that a platform without a working HTTP client is
  // found here and not on the first request.
  auto slot = transport->acquire();
  if (!slot)
    return util::fail("Failed to create HTTP client");
  // The trial slot goes into the pool, so the first request uses it instead of making another.
  transport->release(std::move(slot));
  return NotesApiClient(std::move(base_url), std::move(access_token), limits, std::move(transport));
}

util::Result<NotesApiClient> NotesApiClient::from_settings(AccessTokenSource access_token,
                                                           ClientTimeouts timeouts) {
  // A configured address gets no shortcut: create checks it like one passed in directly. The reply
  // limits stay at their defaults.
  auto base_url =
      config::configured(config::notes_api_base_url_var, config::defaults::notes_api_base_url);
  if (!base_url)
    return util::fail(base_url.error());
  return create(std::move(*base_url), std::move(access_token), timeouts);
}

NotesApiClient::NotesApiClient(std::string base_url, AccessTokenSource access_token,
                               ReplyLimits limits, std::unique_ptr<Transport> transport)
    : base_url_(std::move(base_url)), access_token_(std::move(access_token)), limits_(limits),
      transport_(std::move(transport)) {}

// These are defaulted here because Transport is incomplete in the header and unique_ptr needs the
// full type to destroy it. The pool lives on the heap, so its mutex stays in place when a client
// moves. A moved-from client has no transport and must not be used for requests.
NotesApiClient::NotesApiClient(NotesApiClient &&) noexcept = default;
NotesApiClient &NotesApiClient::operator=(NotesApiClient &&) noexcept = default;
NotesApiClient::~NotesApiClient() = default;

std::string NotesApiClient::note_url(std::string_view id) const {
  return base_url_ + "/v1/notes/" + auth::url::percent_encode(id);
}

// An error means that no complete reply head arrived or that the reply was too large. Once the
// head is complete the result is a Reply, whatever its status, and a later failure is kept in
// body_error. Callers must therefore check both status and body_error.
util::Result<NotesApiClient::Reply>
NotesApiClient::send(std::string_view method, const std::string &url, const std::string *body,
                     std::string_view send_text, Bound bound, const std::stop_token &stop) const {
  const std::string outer(send_text);
  // The token comes before the slot, so a slow refresh does not keep a slot out of the pool. The
  // stop check after it catches a request cancelled during that wait.
  const auto token = TRY(access_token_(stop));

  if (stop.stop_requested())
    return std::unexpected(util::Error(outer, util::Error("Request cancelled")));
  auto slot = transport_->acquire();
  if (!slot)
    return std::unexpected(util::Error(outer, util::Error("Failed to create HTTP client")));

  CURL *easy = slot->easy;
  Transfer transfer(bound.bytes);
  transfer.stop = &stop;
  // Starts empty so that the code after the transfer can tell whether libcurl wrote a detail into
  // it.
  char error_text[CURL_ERROR_SIZE] = {};

  CurlList headers;
  bool headers_ok = headers.add("Authorization: Bearer " + token);
  if (body != nullptr)
    headers_ok = headers_ok && headers.add("Content-Type: application/json") &&
                 headers.add("Expect:"); // no 100-continue round trip for larger bodies
  if (!headers_ok) {
    transport_->release(std::move(slot));
    return std::unexpected(util::Error(outer, util::Error("Out of memory")));
  }

  const auto &timeouts = transport_->timeouts();
  // The options are set anew for each request because the reset at the end clears them. Redirect
  // following is not switched on, so a 302 comes back as an ordinary reply and ends as a failed
  // status.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The setter is variadic, so the argument must really be a long. Zero does not mean no waiting:
  // libcurl then uses its default connect time-out, and no limit for the total.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  // Without this libcurl may use signals for time-outs, which does not work with transfers on
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy's CONNECT headers away from on_header, so that they are not read as part of the
  // service's reply.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Plain http is allowed only to this machine, which no proxy should see.
  if (util::ascii::iequals(std::string_view(url).substr(0, 5), "http:"))
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Refuses a reply whose Content-Length is past the limit before its body
  // comes; a body without one is stopped by the write callback.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bound.bytes));
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // libcurl does not call the progress function unless this is switched off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Replaces just the method word: a PATCH is still sent like a POST with a body, and a DELETE
  // like a GET without one. libcurl copies this string, so the temporary may go.
  if (method != "GET")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  if (body != nullptr) {
    // The explicit size spares libcurl from looking for a terminator. The body itself is not
    // copied and must stay alive until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
  }

  // Drive the transfer through the multi handle so that a stop request can
  // wake the wait at once instead of at the next progress tick.
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  curl_multi_add_handle(slot->multi, easy);
  {
    CURLM *multi = slot->multi;
    // curl_multi_wakeup may be called from another thread, and a wake-up sent before the poll
    // begins makes that poll return at once, so a stop between the check and the wait is not lost.
    // The enclosing block matters too: the callback's destructor waits for a running callback, so
    // none can touch the multi handle after the slot is released.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // Completion is tested before the stop request, so a transfer that has just finished counts
      // as finished. The messages must be read before the handle is removed, since removal
      // invalidates them.
      if (running == 0) {
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
        }
        break;
      }
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(slot->multi, easy);
  // Leave the pooled handle pointing at nothing of this call's stack.
  curl_easy_reset(easy);
  transport_->release(std::move(slot));

  // Tested first because a body stopped by on_body shows up as a plain write error, which the code
  // below would report without naming the limit.
  if (result == CURLE_FILESIZE_EXCEEDED || transfer.body.over())
    return std::unexpected(
        util::http::too_large(bound.what, bound.bytes, result == CURLE_FILESIZE_EXCEEDED));
  transfer.reply.status = transfer.head.status;
  transfer.reply.content_type = std::move(transfer.head.content_type);
  transfer.reply.body = std::move(transfer.body.bytes());
  if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) {
    // Without a complete head there is no status to report. With one the status still counts: a
    // DELETE answered by 404 and then cut off is a success for delete_note.
    if (!transfer.head.done)
      return std::unexpected(util::Error(outer, util::Error("Request cancelled")));
    transfer.reply.body_error = util::Error("Request cancelled");
    return std::move(transfer.reply);
  }
  if (result != CURLE_OK) {
    // libcurl does not fill the buffer for each kind of error, so the general text for the code
    // stands in.
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (!transfer.head.done)
      return std::unexpected(util::Error(outer, util::Error(std::move(detail))));
    transfer.reply.body_error = util::Error(std::move(detail));
  }
  // The move is needed because a member of a local is not moved implicitly on return; without it
  // the body would be copied.
  return std::move(transfer.reply);
}

namespace {

[[nodiscard]] bool is_success(long status) { return status >= 200 && status <= 299; }

// What the message of a reply past its limit calls the reply.
constexpr std::string_view note_list_reply = "The note list from the notes service";
constexpr std::string_view note_reply = "The reply from the notes service";
constexpr std::string_view recording_reply = "The voice recording";

// A 500 gives "API request failed (500 Internal Server Error): " followed by the decoded body.
util::Error failed_status(std::string_view prefix, const NotesApiClient::Reply &reply) {
  return util::Error(std::string(prefix) + " (" + http_text::status_line(reply.status) +
                     "): " + reply.text());
}

// The reply handling shared by the list, create and update requests.
template <typename T, typename Parse>
util::Result<T> handle_response(const NotesApiClient::Reply &reply, Parse parse) {
  // A success status with a cut-off body is an error, and the partial JSON is not handed to the
  // parser.
  if (is_success(reply.status)) {
    if (reply.body_error)
      return std::unexpected(util::Error("Failed to parse response JSON", *reply.body_error));
    auto value = parse(reply.body);
    if (!value)
      return std::unexpected(std::move(value).error().context("Failed to parse response JSON"));
    return std::move(*value);
  }
  if (reply.status == 401)
    return util::fail("Unauthorized - authentication required");
  // The kind is set only once the conflict body has been parsed; a cut-off or malformed one gives
  // a parse error instead, which is_version_conflict does not recognise.
  if (reply.status == 409) {
    if (reply.body_error)
      return std::unexpected(util::Error("Failed to parse conflict error", *reply.body_error));
    auto conflict = parse_conflict_error(reply.body);
    if (!conflict)
      return std::unexpected(std::move(conflict).error().context("Failed to parse conflict error"));
    return std::unexpected(util::Error("Version conflict: " + debug_string(*conflict))
                               .with_kind(util::ErrorKind::version_conflict));
  }
  // The text is the same as for other failures; the kind is what lets is_not_found tell this one
  // apart.
  if (reply.status == 404)
    return std::unexpected(
        failed_status("API request failed", reply).with_kind(util::ErrorKind::not_found));
  return std::unexpected(failed_status("API request failed", reply));
}

} // namespace

util::Result<std::vector<ApiNote>> NotesApiClient::get_notes(std::stop_token stop) const {
  const auto reply = TRY(send("GET", base_url_ + "/v1/notes", nullptr, "Failed to send GET request",
                              {limits_.note_list, note_list_reply}, stop));
  return handle_response<std::vector<ApiNote>>(reply, parse_note_list);
}

util::Result<ApiNote> NotesApiClient::create_note(const ApiCreateNoteRequest &request,
                                                  std::stop_token stop) const {
  // Kept in a local because send passes libcurl a pointer to it, not a copy.
  const std::string body = to_json(request);
  const auto reply = TRY(send("POST", base_url_ + "/v1/notes", &body, "Failed to send POST request",
                              {limits_.note, note_reply}, stop));
  return handle_response<ApiNote>(reply, parse_note);
}

util::Result<ApiNote> NotesApiClient::update_note(std::string_view id,
                                                  const ApiUpdateNoteRequest &request,
                                                  std::stop_token stop) const {
  const std::string body = to_json(request);
  const auto reply = TRY(send("PATCH", note_url(id), &body, "Failed to send PATCH request",
                              {limits_.note, note_reply}, stop));
  return handle_response<ApiNote>(reply, parse_note);
}

util::Result<void> NotesApiClient::delete_note(std::string_view id, std::stop_token stop) const {
  const auto reply = TRY(send("DELETE", note_url(id), nullptr, "Failed to send DELETE request",
                              {limits_.note, note_reply}, stop));
  // The body is not looked at here, so a deletion counts even when its reply was cut short.
  if (is_success(reply.status) || reply.status == 404)
    return {};
  return std::unexpected(failed_status("DELETE request failed", reply));
}

util::Result<Recording> NotesApiClient::get_recording(std::string_view id,
                                                      std::stop_token stop) const {
  auto reply =
      TRY(send("GET", note_url(id) + "/recording", nullptr, "Failed to request voice recording",
               {limits_.recording, recording_reply}, stop));
  // The status comes before body_error, so a refused request is reported as such even if its error
  // text was cut off. A partly received recording is not returned.
  if (!is_success(reply.status))
    return std::unexpected(failed_status("Recording request failed", reply));
  if (reply.body_error)
    return std::unexpected(*reply.body_error);
  // Moved, not copied: a recording may be large.
  return Recording{.bytes = std::move(reply.body),
                   .content_type = http_text::recording_content_type(reply.content_type)};
}

} // namespace api
