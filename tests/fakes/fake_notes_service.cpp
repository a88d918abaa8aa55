/*
 * Answers a small notes HTTP API from memory and fails on demand. The constructor registers the
 * handlers and starts the server. A request first passes the pre-routing step, which logs it,
 * picks a fault and checks the token; only then does a route handler read or change the notes, and
 * the post-routing step adds the body to the log. Handlers run on server threads while the test
 * calls the setters and getters from its own, so the notes, log and fault settings are shared
 * under mutex_.
 */
#include "fake_notes_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>

#include <httplib.h>

namespace fakes {
namespace {

constexpr const char *notes_path = "/api/v1/notes";
// Ids are percent-encoded in the path and may hold a slash once decoded.
constexpr const char *note_path = R"(/api/v1/notes/(.+))";
constexpr const char *recording_path = R"(/api/v1/notes/(.+)/recording)";

// The request log entry of the request that this server thread handles; the
// body is read only after the pre-routing step has logged the request.
thread_local std::size_t current_request = 0;

void reply_json(httplib::Response &res, int status, const nlohmann::ordered_json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response &res, int status, const std::string &message) {
  reply_json(res, status, {{"error", message}});
}

} // namespace

FakeNotesService::FakeNotesService(std::string token) : token_(std::move(token)) {
  server_.http().set_keep_alive_timeout(1);
  route();
  server_.start();
}

// Stops the server before the members go. notes_, requests_ and the others declared after server_
// are destroyed before it, so a handler still running then would use dead objects.
FakeNotesService::~FakeNotesService() { server_.stop(); }

std::string FakeNotesService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + "/api";
}

void FakeNotesService::set_fault(Fault fault, int count, std::string method) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  fault_count_ = count;
  fault_method_ = std::move(method);
}

void FakeNotesService::set_slow_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  slow_delay_ = delay;
}

void FakeNotesService::set_canned_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  canned_ = std::move(reply);
}

void FakeNotesService::set_huge_body(HugeBody body) {
  std::lock_guard lock(mutex_);
  huge_ = std::move(body);
  *huge_sent_ = 0;
}

FakeNotesService::Json FakeNotesService::make_note(const std::string &id, const std::string &title,
                                                   int version) {
  return Json{{"id", id},
              {"type", "text"},
              {"title", title},
              {"content", ""},
              {"color", "sand"},
              {"pinned", false},
              {"archived", false},
              {"deletedAt", nullptr},
              {"version", version},
              {"createdAt", "2025-01-01T00:00:00Z"},
              {"updatedAt", "2025-01-01T00:00:00Z"},
              {"checklistItems", Json::array()},
              {"labels", Json::array()}};
}

// Keeps order_ and notes_ holding the same ids, which the listings rely on when they call
// notes_.at(). Replacing a note leaves its place in the order unchanged.
void FakeNotesService::put_note(Json note) {
  std::lock_guard lock(mutex_);
  const std::string id = note.at("id").get<std::string>();
  if (!notes_.contains(id))
    order_.push_back(id);
  notes_[id] = std::move(note);
}

std::optional<FakeNotesService::Json> FakeNotesService::note(const std::string &id) const {
  std::lock_guard lock(mutex_);
  const auto it = notes_.find(id);
  if (it == notes_.end())
    return std::nullopt;
  return it->second;
}

std::vector<FakeNotesService::Json> FakeNotesService::notes() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto &id : order_)
    out.push_back(notes_.at(id));
  return out;
}

void FakeNotesService::set_recording(const std::string &id, std::string bytes,
                                     std::optional<std::string> content_type) {
  std::lock_guard lock(mutex_);
  recordings_[id] = Recording{std::move(bytes), std::move(content_type)};
}

// A request that the pre-routing step answers itself is logged with an empty body.
std::vector<FakeNotesService::Request> FakeNotesService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeNotesService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Call with mutex_ held, as it changes clock_ without locking. The first call gives
// 2025-01-02T00:00:01Z and call 3661 gives 01:01:01; after 24 hours the time wraps and the date
// stays.
std::string FakeNotesService::now_text() {
  // A clock of its own that moves one second per change, so that replies
  // are stable from run to run.
  const int t = ++clock_;
  char text[32];
  std::snprintf(text, sizeof text, "2025-01-02T%02d:%02d:%02dZ", (t / 3600) % 24, (t / 60) % 60,
                t % 60);
  return text;
}

// Finds the server's socket by its two ports. With a client on port 50000 and the server on 40000,
// the server's end has peer 50000 and local 40000. The client's end, if it is in this same
// process, has them the other way round and is left alone.
void FakeNotesService::drop_connection(int remote_port) const {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != remote_port)
      continue;
    sockaddr_in local{};
    // getpeername wrote its result into length, so it must hold the full size again.
    length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        ntohs(local.sin_port) != server_.port())
      continue;
    // shutdown ends the connection but leaves the descriptor for the server library to close;
    // closing it here could let the number be reused under the library.
    shutdown(fd, SHUT_RDWR);
  }
}

void FakeNotesService::route() {
  using httplib::Request;
  using httplib::Response;
  using Handled = httplib::Server::HandlerResponse;

  // The fault comes before the token check, so it also hits requests with a wrong token.
  server_.http().set_pre_routing_handler([this](const Request &req, Response &res) {
    Fault fault = Fault::none;
    std::chrono::milliseconds delay{};
    Reply canned;
    HugeBody huge;
    {
      // Takes copies and lets go before the switch: Fault::slow locks this mutex again, which
      // would deadlock if it were still held.
      std::lock_guard lock(mutex_);
      current_request = requests_.size();
      requests_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                           req.get_header_value("Content-Type"), req.body});
      // With count 2 and method "PATCH", a GET passes uncounted, the next two PATCH requests fail
      // as the count goes 2, 1, 0, and the fault then resets. A negative count is never lowered.
      if (fault_count_ != 0 && (fault_method_.empty() || fault_method_ == req.method)) {
        fault = fault_;
        if (fault_count_ > 0 && --fault_count_ == 0)
          fault_ = Fault::none;
      }
      delay = slow_delay_;
      canned = canned_;
      huge = huge_;
    }
    switch (fault) {
    case Fault::none:
      break;
    case Fault::server_error:
      res.status = 500;
      res.set_content("boom", "text/plain");
      return Handled::Handled;
    case Fault::unauthorized:
      reply_error(res, 401, "Unauthorized");
      return Handled::Handled;
    case Fault::slow: {
      // The wait gives the mutex up, so other requests and the stop can go on. Afterwards the
      // request continues to the token check and its route.
      std::unique_lock lock(mutex_);
      server_.pause(lock, delay);
      break;
    }
    case Fault::malformed_json:
      res.status = 200;
      res.set_content(R"([{"id":"n1","title":)", "application/json");
      return Handled::Handled;
    case Fault::cut_body:
      res.status = 200;
      res.set_content_provider(1000, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink &sink) {
                                 sink.write("[", 1);
                                 return false;
                               });
      return Handled::Handled;
    case Fault::drop_connection:
      drop_connection(req.remote_port);
      return Handled::Handled;
    case Fault::canned:
      res.status = canned.status;
      // Set directly because set_content would demand a content type, and this reply may have
      // none.
      res.body = canned.body;
      if (canned.content_type)
        res.set_header("Content-Type", *canned.content_type);
      return Handled::Handled;
    case Fault::huge_body:
      serve_huge_body(res, huge, huge_sent_);
      return Handled::Handled;
    }
    if (req.get_header_value("Authorization") != "Bearer " + token_) {
      reply_error(res, 401, "Unauthorized");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });

  server_.http().set_post_routing_handler([this](const Request &req, Response &) {
    std::lock_guard lock(mutex_);
    if (current_request < requests_.size())
      requests_[current_request].body = req.body;
  });

  server_.http().Get(notes_path, [this](const Request &, Response &res) {
    std::lock_guard lock(mutex_);
    // An explicit array, since a default Json is null and an empty service must answer [].
    Json list = Json::array();
    for (const auto &id : order_)
      list.push_back(notes_.at(id));
    reply_json(res, 200, list);
  });

  server_.http().Post(notes_path, [this](const Request &req, Response &res) {
    // With exceptions off, broken text yields a discarded value, which is not an object, so one
    // check covers both.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      reply_error(res, 400, "Invalid JSON");
      return;
    }
    std::lock_guard lock(mutex_);
    std::string id = body.contains("id") && body["id"].is_string()
                         ? body["id"].get<std::string>()
                         : "server-" + std::to_string(next_id_++);
    if (const auto it = notes_.find(id); it != notes_.end()) {
      reply_json(res, 409, {{"error", "Version conflict"}, {"server", it->second}});
      return;
    }
    Json note = make_note(id);
    for (const char *key : {"type", "title", "content", "color"}) {
      if (body.contains(key))
        note[key] = body[key];
    }
    if (body.contains("checklistItems") && body["checklistItems"].is_array())
      note["checklistItems"] = body["checklistItems"];
    note["createdAt"] = note["updatedAt"] = now_text();
    order_.push_back(id);
    notes_[id] = note;
    reply_json(res, 201, note);
  });

  server_.http().Patch(note_path, [this](const Request &req, Response &res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("version") || !body["version"].is_number_integer()) {
      reply_error(res, 400, "Invalid JSON");
      return;
    }
    // Held from the version check to the reply, so that two changes based on the same version
    // cannot both succeed.
    std::lock_guard lock(mutex_);
    const auto it = notes_.find(req.matches[1]);
    if (it == notes_.end()) {
      reply_error(res, 404, "Note not found");
      return;
    }
    Json &note = it->second;
    // With version 3 stored, a body with 2 or 4 gets 409 and the stored note, while 3 is accepted
    // and makes it 4.
    if (body["version"] != note["version"]) {
      reply_json(res, 409, {{"error", "Version conflict"}, {"server", note}});
      return;
    }
    // An absent key leaves its field alone, while an explicit null is stored, so "deletedAt": null
    // clears a deletion.
    for (const char *key :
         {"title", "content", "color", "pinned", "archived", "deletedAt", "checklistItems"}) {
      if (body.contains(key))
        note[key] = body[key];
    }
    note["version"] = note["version"].get<int>() + 1;
    note["updatedAt"] = now_text();
    reply_json(res, 200, note);
  });

  // Takes no version, unlike PATCH. The id must leave order_ as well, or notes_.at() would throw
  // at the next listing.
  server_.http().Delete(note_path, [this](const Request &req, Response &res) {
    std::lock_guard lock(mutex_);
    const std::string id = req.matches[1];
    if (notes_.erase(id) == 0) {
      reply_error(res, 404, "Note not found");
      return;
    }
    std::erase(order_, id);
    res.status = 204;
  });

  server_.http().Get(recording_path, [this](const Request &req, Response &res) {
    std::lock_guard lock(mutex_);
    const auto it = recordings_.find(req.matches[1]);
    if (it == recordings_.end()) {
      reply_error(res, 404, "Recording not found");
      return;
    }
    res.status = 200;
    res.body = it->second.bytes;
    if (it->second.content_type)
      res.set_header("Content-Type", *it->second.content_type);
  });
}

} // namespace fakes
