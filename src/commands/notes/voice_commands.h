#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "api/notes_api_client.h"
#include "auth/auth_manager.h"
#include "db/database.h"
#include "util/error.h"

namespace commands {
class Dispatcher;
}

// The voice-note commands: the recording and the transcript of a voice note
// come from the notes service on demand; nothing of them is stored here.
namespace commands::notes {

// The reply of get_voice_recording.
struct VoiceRecordingResponse {
  std::string data_base64;
  std::string mime_type;

  bool operator==(const VoiceRecordingResponse &) const = default;
};
void write_json(const VoiceRecordingResponse &response, std::string &out);

// The reply of get_voice_note_details: every key, null where the service gave
// no value.
struct VoiceNoteDetailsResponse {
  std::optional<std::string> recording_id;
  std::optional<std::int32_t> duration_seconds;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> mime_type;
  std::optional<std::string> transcript;
  std::optional<std::string> transcription_status;
  std::optional<std::string> transcription_locale;

  bool operator==(const VoiceNoteDetailsResponse &) const = default;
};
void write_json(const VoiceNoteDetailsResponse &response, std::string &out);

// The notes-service client of the signed-in account, for the voice-note and
// the sync commands: a saved sign-in is restored first when none is active,
// and an account that is not the active owner of the notes is refused. Its
// requests wait for a token refresh only until their stop is requested.
[[nodiscard]] util::Result<std::shared_ptr<const api::NotesApiClient>>
authenticated_api_client(const db::Database &db, std::shared_ptr<::auth::AuthManager> manager,
                         api::ClientTimeouts timeouts = {});

// The requests themselves; they block, so run them on the network pool.
[[nodiscard]] util::Result<VoiceRecordingResponse>
get_voice_recording(const api::NotesApiClient &client, const std::string &note_id,
                    std::stop_token stop = {});
[[nodiscard]] util::Result<VoiceNoteDetailsResponse>
get_voice_note_details(const api::NotesApiClient &client, const std::string &note_id,
                       std::stop_token stop = {});

// Adds get_voice_recording and get_voice_note_details, their waits on the
// network pool.
void register_voice_commands(Dispatcher &dispatcher);

} // namespace commands::notes
