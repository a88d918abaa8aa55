/*
 * Exercises the two voice commands over HTTP against the fake service, with a real API client and
 * no local store. One command fetches a recording's bytes and returns them as base64 with a
 * content type; the other picks a note out of the service's list and returns its voice fields. The
 * tests set recordings, notes or one-shot faults on the service, call a command, and compare
 * either the response and its JSON or the exact error text.
 */
#include <gtest/gtest.h>

#include "commands/notes/voice_commands.h"
#include "sync_fixture.h"

namespace {

using commands::notes::get_voice_note_details;
using commands::notes::get_voice_recording;
using commands::notes::VoiceNoteDetailsResponse;
using commands::notes::VoiceRecordingResponse;
using fakes::FakeNotesService;

// write_json is not named in a using declaration; the unqualified call finds it through the
// namespace of the response's type.
std::string json_of(const auto &response) {
  std::string out;
  write_json(response, out);
  return out;
}

// GoogleTest builds a new object for each test, so recordings, notes and faults do not carry over.
// The service is declared before the client and therefore outlives it.
class VoiceCommandsTest : public ::testing::Test {
protected:
  VoiceCommandsTest() {
    auto made = api::NotesApiClient::create(
        service_.base_url(),
        [token = service_.token()](std::stop_token) { return util::Result<std::string>(token); });
    client_ = std::make_shared<const api::NotesApiClient>(std::move(*made));
  }

  FakeNotesService service_;
  std::shared_ptr<const api::NotesApiClient> client_;
};

TEST_F(VoiceCommandsTest, TheRecordingComesBase64EncodedWithItsContentType) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    VoiceRecordingResponse expected;
  };
  // The lengths cover each base64 ending: 0 and 6 bytes need no padding, 4 bytes end in "==", 5
  // and 2 in "=". The explicit length 6 keeps the zero byte, where a plain literal would stop. A
  // content type with the control character \x01 is replaced by application/octet-stream, while
  // one with a tab is kept.
  const Case cases[] = {
      {"", "audio/wav", {"", "audio/wav"}},
      {std::string("RIFF\0\xff", 6),
       "audio/webm; codecs=opus",
       {"UklGRgD/", "audio/webm; codecs=opus"}},
      {"abcd", "audio/ogg", {"YWJjZA==", "audio/ogg"}},
      {"abcde", "audio/wav", {"YWJjZGU=", "audio/wav"}},
      {"ab", "audio/\x01wav", {"YWI=", "application/octet-stream"}},
      {"ab", "audio/wav;\tx=1", {"YWI=", "audio/wav;\tx=1"}},
  };
  for (const Case &c : cases) {
    service_.set_recording("v", c.bytes, c.content_type);
    auto reply = get_voice_recording(*client_, "v");
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(*reply, c.expected) << c.expected.data_base64;
  }
  EXPECT_EQ(json_of(VoiceRecordingResponse{"YWI=", "audio/wav"}),
            R"({"dataBase64":"YWI=","mimeType":"audio/wav"})");
}

TEST_F(VoiceCommandsTest, ARecordingThatCannotBeHadGivesTheClientsText) {
  auto missing = get_voice_recording(*client_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(Recording request failed (404 Not Found): {"error":"Recording not found"})");
  // The fault answers the next request, so the id plays no part in this failure.
  service_.set_fault(FakeNotesService::Fault::unauthorized, 1);
  auto refused = get_voice_note_details(*client_, "nope");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unauthorized - authentication required");
}

TEST_F(VoiceCommandsTest, AReplyPastItsLimitGivesTheLimitsText) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // The two limits differ so that each message shows which one was applied. The empty braces keep
  // the default timeouts.
  auto made = api::NotesApiClient::create(
      service_.base_url(),
      [token = service_.token()](std::stop_token) { return util::Result<std::string>(token); }, {},
      {.note_list = 1 * MiB, .recording = 2 * MiB});
  ASSERT_TRUE(made);
  // Both the recording and the note exist, so neither call can fail for want of them.
  service_.set_recording("v", "RIFF", "audio/wav");
  service_.put_note(FakeNotesService::make_note("v"));

  // 32 MiB is far beyond both limits. The fault lasts for one request, so it is set again for the
  // second command.
  service_.set_huge_body({.size = 32 * MiB, .announced = false, .content_type = "audio/wav"});
  service_.set_fault(FakeNotesService::Fault::huge_body, 1);
  auto recording = get_voice_recording(*made, "v");
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error().message(), "The voice recording is larger than 2 MiB");

  service_.set_huge_body({.size = 32 * MiB, .announced = false});
  service_.set_fault(FakeNotesService::Fault::huge_body, 1);
  auto details = get_voice_note_details(*made, "v");
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().message(), "The note list from the notes service is larger than 1 MiB");
}

TEST_F(VoiceCommandsTest, DetailsComeFromTheFirstListedNoteWithTheExactId) {
  auto voice = FakeNotesService::make_note("v", "Memo");
  voice["type"] = "voice";
  voice["recordingId"] = "rec-1";
  voice["durationSeconds"] = 12;
  // Larger than 32 bits can hold (4294967295 at most), so a narrowed size would show up in the
  // JSON.
  voice["sizeBytes"] = 5000000000LL;
  voice["mimeType"] = "audio/wav";
  voice["transcript"] = "hello \"there\"";
  voice["transcriptionStatus"] = "completed";
  voice["transcriptionLocale"] = "en-US";
  service_.put_note(voice);
  service_.put_note(FakeNotesService::make_note("plain"));

  auto details = get_voice_note_details(*client_, "v");
  ASSERT_TRUE(details) << details.error().describe();
  EXPECT_EQ(json_of(*details),
            R"({"recordingId":"rec-1","durationSeconds":12,"sizeBytes":5000000000,)"
            R"("mimeType":"audio/wav","transcript":"hello \"there\"",)"
            R"("transcriptionStatus":"completed","transcriptionLocale":"en-US"})");
  // A note without voice fields is still a success: every field is empty and written as null, not
  // left out.
  auto plain = get_voice_note_details(*client_, "plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, VoiceNoteDetailsResponse{});
  EXPECT_EQ(json_of(*plain),
            R"({"recordingId":null,"durationSeconds":null,"sizeBytes":null,"mimeType":null,)"
            R"("transcript":null,"transcriptionStatus":null,"transcriptionLocale":null})");
  // "V" differs from the stored "v" only in case, and is reported absent just like an id that does
  // not exist.
  for (const char *id : {"V", "missing"}) {
    auto absent = get_voice_note_details(*client_, id);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "Voice note was not found on the server");
  }
}

} // namespace
