#include "commands/notes/voice_commands.h"

#include <span>

#include "api/json_text.h"
#include "commands/dispatcher.h"
#include "commands/sync/sync_commands.h"
#include "util/base64.h"

namespace commands::notes {
namespace {

void append_optional(std::string &out, const std::optional<std::string> &text) {
  if (text)
    api::json_text::append_string(out, *text);
  else
    out += "null";
}

template <typename Int> void append_optional(std::string &out, const std::optional<Int> &value) {
  out += value ? std::to_string(*value) : "null";
}

util::Result<std::shared_ptr<const api::NotesApiClient>> client_for_call(const Call &call) {
  auto db = TRY(call.state<db::Database>("db"));
  auto manager = TRY(call.state<::auth::AuthManager>("authManager"));
  return sync::account_client(std::move(manager), *db);
}

} // namespace

void write_json(const VoiceRecordingResponse &response, std::string &out) {
  out += "{\"dataBase64\":";
  api::json_text::append_string(out, response.data_base64);
  out += ",\"mimeType\":";
  api::json_text::append_string(out, response.mime_type);
  out += '}';
}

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
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(recording->bytes.data());
  return VoiceRecordingResponse{
      .data_base64 = util::base64::encode_standard(std::span(bytes, recording->bytes.size())),
      .mime_type = std::move(recording->content_type)};
}

util::Result<VoiceNoteDetailsResponse> get_voice_note_details(const api::NotesApiClient &client,
                                                              const std::string &note_id,
                                                              std::stop_token stop) {
  auto notes = client.get_notes(std::move(stop));
  if (!notes)
    return std::unexpected(std::move(notes).error());
  for (auto &note : *notes) {
    if (note.id != note_id)
      continue;
    return VoiceNoteDetailsResponse{.recording_id = std::move(note.recording_id),
                                    .duration_seconds = note.duration_seconds,
                                    .size_bytes = note.size_bytes,
                                    .mime_type = std::move(note.mime_type),
                                    .transcript = std::move(note.transcript),
                                    .transcription_status = std::move(note.transcription_status),
                                    .transcription_locale = std::move(note.transcription_locale)};
  }
  return util::fail("Voice note was not found on the server");
}

void register_voice_commands(Dispatcher &dispatcher) {
  dispatcher.add_network("get_voice_recording", [](const Call &call) -> util::Result<NetworkWork> {
    auto note_id = TRY(call.arg<std::string>("noteId"));
    auto client = TRY(client_for_call(call));
    return NetworkWork([client = std::move(client), note_id = std::move(note_id)](
                           std::stop_token stop) -> util::Result<std::string> {
      return to_reply(get_voice_recording(*client, note_id, std::move(stop)));
    });
  });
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
