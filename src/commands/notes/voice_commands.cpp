/*
 * Fetches a voice note's recording or details from the notes service and writes the replies as
 * JSON. A command handler first reads its argument and builds a client from the call's state, then
 * returns a NetworkWork that makes the request under the stop token it is given. The client
 * receives a function for getting the access token, which asks the AuthManager and gives up
 * waiting once a stop is requested. Refreshes left running that way are kept in one process-wide
 * list behind a mutex.
 */
#include "commands/notes/voice_commands.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "api/json_text.h"
#include "commands/auth/auth_commands.h"
#include "commands/dispatcher.h"
#include "commands/sync/sync_commands.h"
#include "util/base64.h"

namespace commands::notes {
namespace {

// Strings come here and not to the template below, because a plain function wins over an equally
// good template.
void append_optional(std::string &out, const std::optional<std::string> &text) {
  if (text)
    api::json_text::append_string(out, *text);
  else
    out += "null";
}

template <typename Int> void append_optional(std::string &out, const std::optional<Int> &value) {
  out += value ? std::to_string(*value) : "null";
}

// Threads of token refreshes that a caller stopped waiting for; each is
// left to end by itself and joined at exit at the latest.
class DetachedRefreshes {
public:
  // Built on first use and destroyed at exit, where each remaining jthread joins. That join lasts
  // until the job ends by itself, because the thread function takes no stop token.
  static DetachedRefreshes &instance() {
    static DetachedRefreshes refreshes;
    return refreshes;
  }
  void start(std::move_only_function<void()> job) {
    // Owned by both the list entry and the thread, so neither depends on the other for the flag's
    // lifetime.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(mutex_);
    // Finished threads are cleared only when the next one starts. The flag is set as a thread's
    // last step, so joining it here takes next to no time; erasing a running one would hold the
    // mutex until its refresh ended.
    std::erase_if(running_, [](const Running &r) { return r.done->load(); });
    // If no thread can be created, std::system_error leaves from here before an entry is added.
    running_.push_back({done, std::jthread([job = std::move(job), done]() mutable {
                          job();
                          done->store(true);
                        })});
  }

private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::vector<Running> running_;
};

// The account's access token, waited for only until `stop`. A refresh that
// the stop overtakes goes on to its end by itself: the provider may already
// have rotated the refresh token, and the new one must be saved, not lost.
util::Result<std::string> access_token_until(const std::shared_ptr<::auth::AuthManager> &manager,
                                             const std::stop_token &stop) {
  // A token that can never be stopped needs no second thread to wait beside.
  if (!stop.stop_possible())
    return manager->get_access_token();
  // Checked before the thread is started, so that a request already cancelled begins no refresh.
  if (stop.stop_requested())
    return util::fail("Request cancelled");
  // Shared by the caller and the job: after a stop the caller has returned, and the job still
  // stores its token here.
  struct Outcome {
    std::mutex mutex;
    // The wait that takes a stop token exists only in the _any variant.
    std::condition_variable_any ready;
    std::optional<util::Result<std::string>> token;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    DetachedRefreshes::instance().start([manager, outcome] {
      // Fetched before the lock is taken. A waiter woken by a stop has to get the mutex back
      // first, and would otherwise be held up until the refresh ended.
      auto token = manager->get_access_token();
      std::lock_guard guard(outcome->mutex);
      outcome->token.emplace(std::move(token));
      outcome->ready.notify_all();
    });
  } catch (const std::system_error &) {
    // No thread to spare: wait the plain way.
    return manager->get_access_token();
  }
  std::unique_lock lock(outcome->mutex);
  // The wait returns the predicate's value, so a token that is there when the stop arrives is
  // still handed out. Testing the predicate first also covers a job that finished before the wait
  // began.
  if (!outcome->ready.wait(lock, stop, [&] { return outcome->token.has_value(); }))
    return util::fail("Request cancelled");
  return std::move(*outcome->token);
}

// Needs the Call, so it runs in the handler and not in the NetworkWork.
util::Result<std::shared_ptr<const api::NotesApiClient>> client_for_call(const Call &call) {
  auto db = TRY(call.state<db::Database>("db"));
  auto manager = TRY(call.state<::auth::AuthManager>("authManager"));
  return authenticated_api_client(*db, std::move(manager));
}

} // namespace

util::Result<std::shared_ptr<const api::NotesApiClient>>
authenticated_api_client(const db::Database &db, std::shared_ptr<::auth::AuthManager> manager,
                         api::ClientTimeouts timeouts) {
  // Comes before the owner check, so that the check sees the account of a restored sign-in.
  if (auto restored = auth::restore_manager_if_needed(*manager, db); !restored)
    return std::unexpected(std::move(restored).error());
  TRY(sync::check_active_owner(*manager, db));
  // The function holds its own shared_ptr, so the manager lives as long as the client does.
  auto client = api::NotesApiClient::from_settings(
      [manager](std::stop_token stop) { return access_token_until(manager, stop); }, timeouts);
  if (!client)
    return std::unexpected(std::move(client).error());
  return std::make_shared<const api::NotesApiClient>(std::move(*client));
}

void write_json(const VoiceRecordingResponse &response, std::string &out) {
  out += "{\"dataBase64\":";
  api::json_text::append_string(out, response.data_base64);
  out += ",\"mimeType\":";
  api::json_text::append_string(out, response.mime_type);
  out += '}';
}

// No key is left out: with only a duration of 12 given, the text has "durationSeconds":12 and null
// for the other six.
void write_json(const VoiceNoteDetailsResponse &response, std::string &out) {
  out += "{\"recordingId\":";
  append_optional(out, response.recording_id);
  out += ",\"durationSeconds\":";
  append_optional(out, response.duration_seconds);
  out += ",\"sizeBytes\":";
  append_optional(out, response.size_bytes);
  out += ",\"mimeType\":";
  append_optional(out, response.mime_type);
  out += ",\"transcript\":";
  append_optional(out, response.transcript);
  out += ",\"transcriptionStatus\":";
  append_optional(out, response.transcription_status);
  out += ",\"transcriptionLocale\":";
  append_optional(out, response.transcription_locale);
  out += '}';
}

util::Result<VoiceRecordingResponse> get_voice_recording(const api::NotesApiClient &client,
                                                         const std::string &note_id,
                                                         std::stop_token stop) {
  auto recording = client.get_recording(note_id, std::move(stop));
  if (!recording)
    return std::unexpected(std::move(recording).error());
  // Views the recording's bytes in place as unsigned for the encoder. Base64 makes 4 characters of
  // every 3 bytes, so the reply is about a third larger than the recording.
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(recording->bytes.data());
  return VoiceRecordingResponse{
      .data_base64 = util::base64::encode_standard(std::span(bytes, recording->bytes.size())),
      .mime_type = std::move(recording->content_type)};
}

// Fetches the whole list of notes and searches it for the id, so the cost grows with the account's
// notes and not with the one asked for.
util::Result<VoiceNoteDetailsResponse> get_voice_note_details(const api::NotesApiClient &client,
                                                              const std::string &note_id,
                                                              std::stop_token stop) {
  auto notes = client.get_notes(std::move(stop));
  if (!notes)
    return std::unexpected(std::move(notes).error());
  for (auto &note : *notes) {
    if (note.id != note_id)
      continue;
    // The first match ends the search. The list is dropped on return, so its strings can be moved
    // out.
    return VoiceNoteDetailsResponse{.recording_id = std::move(note.recording_id),
                                    .duration_seconds = note.duration_seconds,
                                    .size_bytes = note.size_bytes,
                                    .mime_type = std::move(note.mime_type),
                                    .transcript = std::move(note.transcript),
                                    .transcription_status = std::move(note.transcription_status),
                                    .transcription_locale = std::move(note.transcription_locale)};
  }
  // An id that is not in the list is an error, while a note found without any details gives a
  // reply of nulls.
  return util::fail("Voice note was not found on the server");
}

void register_voice_commands(Dispatcher &dispatcher) {
  // The argument is read first, so a call without a usable noteId fails before any sign-in is
  // restored. The work owns the client and the id and does not refer to the Call.
  dispatcher.add_network("get_voice_recording", [](const Call &call) -> util::Result<NetworkWork> {
    auto note_id = TRY(call.arg<std::string>("noteId"));
    auto client = TRY(client_for_call(call));
    return NetworkWork([client = std::move(client), note_id = std::move(note_id)](
                           std::stop_token stop) -> util::Result<std::string> {
      return to_reply(get_voice_recording(*client, note_id, std::move(stop)));
    });
  });
  // Split in the same way: argument and client in the handler, the blocking request in the
  // returned work.
  dispatcher.add_network(
      "get_voice_note_details", [](const Call &call) -> util::Result<NetworkWork> {
        auto note_id = TRY(call.arg<std::string>("noteId"));
        auto client = TRY(client_for_call(call));
        return NetworkWork([client = std::move(client), note_id = std::move(note_id)](
                               std::stop_token stop) -> util::Result<std::string> {
          return to_reply(get_voice_note_details(*client, note_id, std::move(stop)));
        });
      });
}

} // namespace commands::notes
