/*
 * Runs the notes client against a fake service and checks results, error texts and the requests
 * that reached the service. A fixture test arms a fault or stores a note first, then calls the
 * client, then reads what the service recorded. A fault given a count is used up by that many
 * requests, so later calls in the same test get ordinary replies again. Tests on addresses and
 * content types need no service. Some tests set environment variables, which the whole process
 * shares, and unset them when done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "api/http_text.h"
#include "api/notes_api_client.h"
#include "fake_notes_service.h"

namespace {

using api::ApiCreateNoteRequest;
using api::ApiUpdateNoteRequest;
using api::NotesApiClient;
using fakes::FakeNotesService;
using Fault = FakeNotesService::Fault;

// Short limits, so that the time-out cases end quickly; the slow fault waits
// far longer than these.
constexpr api::ClientTimeouts test_timeouts{.connect = std::chrono::milliseconds(1000),
                                            .total = std::chrono::milliseconds(1500)};

// GoogleTest builds a new fixture object for each test, so notes, faults and recorded requests do
// not carry over. Clients made by client() hold a callback that points at the fixture and must not
// outlive it; the tests keep them as locals.
class NotesApiClientTest : public ::testing::Test {
protected:
  // An empty address stands for the fixture's own service, because a default argument cannot name
  // a non-static member. The callback reads the token member when it is called, so a test may
  // change the token beforehand.
  NotesApiClient client(std::string base_url = "") {
    auto made = NotesApiClient::create(
        base_url.empty() ? service.base_url() : base_url,
        [this](std::stop_token) { return util::Result<std::string>(token); }, test_timeouts);
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }

  enum class Op { list, create, update, remove, recording };

  // The error of one request of each kind, or nothing when it succeeded.
  static std::optional<util::Error> failure_of(const NotesApiClient &c, Op op) {
    // Generic because the operations return different result types; only the error is kept, which
    // lets one table run all of them.
    auto error_of = [](const auto &result) -> std::optional<util::Error> {
      if (result)
        return std::nullopt;
      return result.error();
    };
    switch (op) {
    case Op::list:
      return error_of(c.get_notes());
    case Op::create:
      return error_of(c.create_note(create_request("n1")));
    case Op::update:
      return error_of(c.update_note("n1", {.version = 1}));
    case Op::remove:
      return error_of(c.delete_note("n1"));
    case Op::recording:
      return error_of(c.get_recording("n1"));
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return std::nullopt;
  }

  static ApiCreateNoteRequest create_request(std::string id) {
    return {.id = std::move(id),
            .note_type = "checklist",
            .title = "Shopping",
            .content = "",
            .color = "sand",
            .checklist_items = std::vector<api::ApiChecklistItem>{
                {.id = "i1", .text = "milk", .completed = false, .position = 0}}};
  }

  FakeNotesService service;
  // Must stay below service: members are initialised in the order they are declared, and this one
  // asks the service for its token.
  std::string token = service.token();
};

TEST_F(NotesApiClientTest, CreatesListsUpdatesAndDeletesNotes) {
  const auto c = client();
  const auto created = c.create_note(create_request("n1"));
  ASSERT_TRUE(created) << created.error().describe();
  EXPECT_EQ(created->id, "n1");
  EXPECT_EQ(created->version, 1);
  ASSERT_EQ(created->checklist_items.size(), 1u);

  // The update names the version it is based on, here 1 from the creation, and the stored note
  // moves on to version 2.
  const auto updated = c.update_note("n1", {.title = "Groceries", .version = 1});
  ASSERT_TRUE(updated) << updated.error().describe();
  EXPECT_EQ(updated->title, "Groceries");
  EXPECT_EQ(updated->version, 2);

  const auto listed = c.get_notes();
  ASSERT_TRUE(listed) << listed.error().describe();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "Groceries");

  EXPECT_TRUE(c.delete_note("n1"));
  EXPECT_FALSE(service.note("n1"));
  // A note that is already gone counts as deleted.
  EXPECT_TRUE(c.delete_note("n1"));

  // A list with no notes is a success that holds an empty vector, not an error.
  const auto empty = c.get_notes();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(NotesApiClientTest, SendsTheBearerTokenAndTheWrittenBodies) {
  const auto c = client();
  const auto create = create_request("n1");
  ASSERT_TRUE(c.create_note(create));
  // An empty optional given explicitly is written as null, while fields that are not given, such
  // as the title, are missing from the body. The expected text for the second request shows both.
  const ApiUpdateNoteRequest update{.deleted_at = std::optional<std::string>(), .version = 1};
  ASSERT_TRUE(c.update_note("n1", update));
  ASSERT_TRUE(c.get_notes());
  ASSERT_TRUE(c.delete_note("n1"));

  const auto requests = service.requests();
  // Exactly four shows that no call was sent twice, and the ASSERT guards the indexing that
  // follows.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/notes");
  EXPECT_EQ(requests[0].body, api::to_json(create));
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, "/api/v1/notes/n1");
  EXPECT_EQ(requests[1].body, R"({"deletedAt":null,"version":1})");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].method, "DELETE");
  for (const auto &r : requests)
    EXPECT_EQ(r.authorization, "Bearer test-token") << r.method;
}

TEST_F(NotesApiClientTest, PercentEncodesNoteIdsInThePath) {
  const auto c = client();
  // Each awkward character has a reason: a bare slash would split the path, and a question mark or
  // hash would end it. The last letter is two bytes in UTF-8, so it becomes two escapes, %C3%A9.
  const std::string id = "a b/c?d#é";
  ASSERT_TRUE(c.create_note(create_request(id)));
  const auto updated = c.update_note(id, {.pinned = true, .version = 1});
  ASSERT_TRUE(updated) << updated.error().describe();
  EXPECT_TRUE(updated->pinned);
  service.set_recording(id, "RIFF", "audio/wav");
  EXPECT_TRUE(c.get_recording(id));
  EXPECT_TRUE(c.delete_note(id));

  const auto requests = service.requests();
  // Request 0 is the creation, which carries the id in its body, so the paths are checked from
  // request 1 on.
  EXPECT_EQ(requests[1].target, "/api/v1/notes/a%20b%2Fc%3Fd%23%C3%A9");
  EXPECT_EQ(requests[2].target, "/api/v1/notes/a%20b%2Fc%3Fd%23%C3%A9/recording");
  EXPECT_FALSE(service.note(id));
}

TEST_F(NotesApiClientTest, TellsAVersionConflictApartByItsKind) {
  const auto c = client();
  service.put_note(FakeNotesService::make_note("n1", "server title", 4));
  // The service holds version 4 and the update claims 3, so the service answers with its own note,
  // which the error message then spells out.
  const auto stale = c.update_note("n1", {.title = "mine", .version = 3});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(api::is_version_conflict(stale.error()));
  EXPECT_TRUE(stale.error().message().starts_with(
      R"(Version conflict: ConflictError { error: "Version conflict", server: ApiNote { id: "n1", )"
      R"(note_type: "text", title: "server title", )"))
      << stale.error().message();
  EXPECT_NE(stale.error().message().find("version: 4,"), std::string::npos);

  // The words alone do not make a conflict.
  service.set_canned_reply({.status = 500, .body = "Version conflict"});
  service.set_fault(Fault::canned, 1);
  // Version 4 matches the stored note, so the failure can come only from the canned reply.
  const auto worded = c.update_note("n1", {.version = 4});
  ASSERT_FALSE(worded);
  EXPECT_EQ(worded.error().message(),
            "API request failed (500 Internal Server Error): Version conflict");
  EXPECT_FALSE(api::is_version_conflict(worded.error()));

  // Nor does a 409 whose body is not a whole conflict.
  service.set_canned_reply({.status = 409, .body = R"({"error":"Version conflict"})"});
  service.set_fault(Fault::canned, 1);
  const auto incomplete = c.update_note("n1", {.version = 4});
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message(), "Failed to parse conflict error");
  EXPECT_FALSE(api::is_version_conflict(incomplete.error()));
}

// Every operation under one canned reply, with the message it must give.
TEST_F(NotesApiClientTest, MapsEveryStatusToItsMessage) {
  // The wording depends on the operation as well as the status. A 401 has a fixed text for list
  // and create, but delete and recording quote status and body behind their own prefix, and a 404
  // counts as success for delete alone. The charset rows show the body being converted: byte E9 in
  // ISO-8859-1 becomes C3 A9, and a stray FF becomes U+FFFD. Success statuses fail too when the
  // body is empty, of the wrong shape, repeats a key or nests 100000 arrays.
  const struct {
    Op op;
    FakeNotesService::Reply reply;
    const char *message; // nullptr: success
  } cases[] = {
      {Op::list, {.status = 401, .body = "whatever"}, "Unauthorized - authentication required"},
      {Op::create, {.status = 401, .body = ""}, "Unauthorized - authentication required"},
      {Op::update,
       {.status = 403, .body = "nope", .content_type = "text/plain"},
       "API request failed (403 Forbidden): nope"},
      {Op::list,
       {.status = 500, .body = "boom", .content_type = "text/plain"},
       "API request failed (500 Internal Server Error): boom"},
      {Op::list,
       {.status = 599, .body = "odd"},
       "API request failed (599 <unknown status code>): odd"},
      {Op::update, {.status = 404, .body = "gone"}, "API request failed (404 Not Found): gone"},
      {Op::list,
       {.status = 500, .body = "caf\xe9", .content_type = "text/plain; charset=ISO-8859-1"},
       "API request failed (500 Internal Server Error): caf\xc3\xa9"},
      {Op::list,
       {.status = 500, .body = "bad\xff", .content_type = "text/plain"},
       "API request failed (500 Internal Server Error): bad\xef\xbf\xbd"},
      {Op::list,
       {.status = 502, .body = "x", .content_type = "text/plain; charset=no-such-charset"},
       "API request failed (502 Bad Gateway): x"},
      {Op::create, {.status = 204, .body = ""}, "Failed to parse response JSON"},
      {Op::update, {.status = 204, .body = ""}, "Failed to parse response JSON"},
      {Op::list, {.status = 200, .body = "{}"}, "Failed to parse response JSON"},
      {Op::list,
       {.status = 200, .body = std::string(100000, '[') + std::string(100000, ']')},
       "Failed to parse response JSON"},
      {Op::list,
       {.status = 200, .body = R"([{"id":"n1","id":"n1"}])"},
       "Failed to parse response JSON"},
      {Op::list, {.status = 200, .body = " [] \n"}, nullptr},
      {Op::list, {.status = 409, .body = "not json"}, "Failed to parse conflict error"},
      {Op::remove, {.status = 404, .body = "gone"}, nullptr},
      {Op::remove, {.status = 200, .body = "ignored"}, nullptr},
      {Op::remove,
       {.status = 500, .body = "boom"},
       "DELETE request failed (500 Internal Server Error): boom"},
      {Op::remove, {.status = 401, .body = "no"}, "DELETE request failed (401 Unauthorized): no"},
      {Op::recording,
       {.status = 401, .body = "no"},
       "Recording request failed (401 Unauthorized): no"},
      {Op::recording, {.status = 404, .body = ""}, "Recording request failed (404 Not Found): "},
  };
  const auto c = client();
  for (const auto &tc : cases) {
    service.set_canned_reply(tc.reply);
    // Armed anew for each row with a count of one, so that a row cannot be answered by the reply
    // of the row before.
    service.set_fault(Fault::canned, 1);
    const std::optional<util::Error> error = failure_of(c, tc.op);
    if (tc.message == nullptr) {
      // The streamed text is evaluated only when the check fails, which is when the error holds a
      // value to describe.
      EXPECT_FALSE(error) << tc.reply.status << " " << error->describe();
    } else {
      // Stops the test here because the next lines dereference the error; the rows after it are
      // then not run.
      ASSERT_TRUE(error) << tc.message;
      EXPECT_EQ(error->message(), tc.message) << error->describe();
      EXPECT_FALSE(api::is_version_conflict(*error));
      // Only the note requests' 404 says the note is gone there.
      EXPECT_EQ(api::is_not_found(*error), tc.reply.status == 404 && tc.op != Op::recording)
          << tc.message;
    }
  }
}

TEST_F(NotesApiClientTest, GivesEachOperationsSendTextWhenNoReplyComes) {
  const auto c = client();
  // Calls error() without looking for success first, so it may be used only while a fault makes
  // all five requests fail. The messages come in the same order as send_texts.
  const auto run_all = [&] {
    std::vector<std::string> messages;
    messages.push_back(c.get_notes().error().message());
    messages.push_back(c.create_note(create_request("n1")).error().message());
    messages.push_back(c.update_note("n1", {.version = 1}).error().message());
    messages.push_back(c.delete_note("n1").error().message());
    messages.push_back(c.get_recording("n1").error().message());
    return messages;
  };
  const std::vector<std::string> send_texts{
      "Failed to send GET request", "Failed to send POST request", "Failed to send PATCH request",
      "Failed to send DELETE request", "Failed to request voice recording"};

  // Armed without a count, since it has to last for all five requests.
  service.set_fault(Fault::drop_connection);
  EXPECT_EQ(run_all(), send_texts);

  // The delay of 20 seconds is far beyond the client's total limit of 1.5 seconds, so the client
  // gives up first.
  service.set_slow_delay(std::chrono::seconds(20));
  service.set_fault(Fault::slow, 1);
  const auto timed_out = c.get_notes();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "Failed to send GET request");
  ASSERT_NE(timed_out.error().cause(), nullptr);
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(timed_out.error().cause()->message().find("imed out"), std::string::npos)
      << timed_out.error().describe();

  // Nothing listens on a port of a stopped service.
  int closed_port = 0;
  {
    // Lives only in this block: it supplies a port number that was in use a moment ago, and its
    // end frees the port before the client connects.
    FakeNotesService gone;
    closed_port = gone.port();
  }
  const auto refused = client("http://127.0.0.1:" + std::to_string(closed_port) + "/api");
  EXPECT_EQ(refused.get_notes().error().message(), "Failed to send GET request");
}

TEST_F(NotesApiClientTest, ReadsAMalformedOrCutReplyAsAParseFailure) {
  const auto c = client();
  service.set_fault(Fault::malformed_json, 1);
  const auto malformed = c.get_notes();
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(), "Failed to parse response JSON");
  ASSERT_NE(malformed.error().cause(), nullptr);
  // The position comes from the JSON parser's own message, which is kept as the cause below the
  // general text.
  EXPECT_NE(malformed.error().cause()->message().find("at line 1 column"), std::string::npos);

  // The count covers two requests, the list here and the recording below, which report the same
  // cut in different ways.
  service.set_fault(Fault::cut_body, 2);
  const auto cut = c.get_notes();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "Failed to parse response JSON");
  // The recording download returns the transfer's own message.
  const auto cut_recording = c.get_recording("v1");
  ASSERT_FALSE(cut_recording);
  // For a recording the transfer's message is itself the error, with no general text wrapped
  // around it and so no cause beneath.
  EXPECT_EQ(cut_recording.error().cause(), nullptr);
  EXPECT_FALSE(cut_recording.error().message().starts_with("Failed to request voice recording"))
      << cut_recording.error().message();
}

TEST_F(NotesApiClientTest, ServesSeveralThreadsAtOnce) {
  const auto c = client();
  service.put_note(FakeNotesService::make_note("n1", "shared"));
  std::atomic<int> good{0};
  {
    // The threads share one client. A jthread joins when destroyed, so the end of this block waits
    // for all of them and the total is final when it is checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          const auto notes = c.get_notes();
          if (notes && notes->size() == 1 && (*notes)[0].title == "shared")
            ++good;
        }
      });
    }
  }
  // Four threads with ten requests each; a single failed or mixed-up reply makes the sum fall
  // short.
  EXPECT_EQ(good.load(), 40);
}

TEST_F(NotesApiClientTest, StopsAnInFlightTransferWhenAskedTo) {
  const auto c = client();
  service.set_slow_delay(std::chrono::seconds(20));
  service.set_fault(Fault::slow, 1);
  std::stop_source stop;
  // Runs beside the blocking get_notes call below. The wait is bounded at 500 steps of 10 ms,
  // about 5 seconds, so the thread ends even if no request arrives.
  std::jthread stopper([&] {
    // Ask only once the request has reached the service.
    for (int i = 0; i < 500 && service.request_count() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const auto result = c.get_notes(stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to send GET request");
  ASSERT_NE(result.error().cause(), nullptr);
  // The cause is what tells a stop from a time-out: both give the same outer message, and the 1.5
  // second limit also applies to this request.
  EXPECT_EQ(result.error().cause()->message(), "Request cancelled");

  // A stop that came first sends nothing.
  const auto before = service.request_count();
  // The token stays in the stopped state, so this call must fail before it connects; the unchanged
  // request count proves it.
  EXPECT_FALSE(c.get_notes(stop.get_token()));
  EXPECT_EQ(service.request_count(), before);
  // The client is still usable afterwards.
  EXPECT_TRUE(c.get_notes());
}

TEST_F(NotesApiClientTest, ReturnsATokenFailureUnchangedAndSendsNothing) {
  // The callback fails each time it is asked, so every operation has to give up before it has
  // anything to send.
  auto c = NotesApiClient::create(service.base_url(), [](std::stop_token) {
    return util::Result<std::string>(std::unexpected(util::Error("Not signed in")));
  });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_notes().error().message(), "Not signed in");
  EXPECT_EQ(c->create_note(create_request("n1")).error().message(), "Not signed in");
  EXPECT_EQ(c->update_note("n1", {.version = 1}).error().message(), "Not signed in");
  EXPECT_EQ(c->delete_note("n1").error().message(), "Not signed in");
  EXPECT_EQ(c->get_recording("n1").error().message(), "Not signed in");
  // No cause means the callback's error was passed on as it was, not wrapped in a text about
  // sending.
  EXPECT_EQ(c->get_notes().error().cause(), nullptr);
  EXPECT_EQ(service.request_count(), 0u);

  // A wrong token is the service's 401.
  token = "expired";
  // The token member was changed first, so this new client sends a value the service does not
  // accept.
  EXPECT_EQ(client().get_notes().error().message(), "Unauthorized - authentication required");
}

TEST_F(NotesApiClientTest, DownloadsARecordingWithItsContentType) {
  const auto c = client();
  // The length is given because the text holds zero bytes: 4 for RIFF, 4 zeros, 8 for "WAVEfmt "
  // and 1 more make 17. Without it the string would end after RIFF.
  const std::string wav("RIFF\0\0\0\0WAVEfmt \x10", 17);
  // A header with a parameter or a tab comes back unchanged, while one with bytes outside ASCII is
  // replaced by the general binary type.
  const struct {
    std::optional<std::string> header;
    std::string content_type;
  } cases[] = {
      {"audio/wav", "audio/wav"},
      {"audio/ogg; codecs=opus", "audio/ogg; codecs=opus"},
      {"audio/x\tmix", "audio/x\tmix"},
      {"audio/wav\xc3\xa9", "application/octet-stream"},
  };
  for (const auto &tc : cases) {
    service.set_recording("v1", wav, tc.header);
    const auto recording = c.get_recording("v1");
    ASSERT_TRUE(recording) << recording.error().describe();
    EXPECT_EQ(recording->bytes, wav);
    EXPECT_EQ(recording->content_type, tc.content_type) << tc.content_type;
  }
}

constexpr std::size_t MiB = std::size_t{1} << 20;
// What the connection's buffers may take beyond the limit before the
// client's stop reaches the sender.
constexpr std::size_t in_flight = 16 * MiB;

// Every request under a reply far past its limit, announced by its length
// and sent chunked with none: the transfer stops near the limit, and the
// message names it.
TEST_F(NotesApiClientTest, StopsAReplyPastItsLimitAndNamesTheLimit) {
  // Three different limits, so that a message with the wrong number shows that the wrong limit was
  // applied.
  const api::ReplyLimits limits{.note_list = 3 * MiB, .note = 2 * MiB, .recording = 4 * MiB};
  // The empty braces take the default time limits in place of the short ones used by client().
  auto made = NotesApiClient::create(
      service.base_url(), [this](std::stop_token) { return util::Result<std::string>(token); }, {},
      limits);
  ASSERT_TRUE(made);
  const NotesApiClient &c = *made;
  // The limit follows the operation, not the status: error replies such as 500, 409 and 404 are
  // cut off at the same size, and the size message replaces the status message.
  const struct {
    Op op;
    int status;
    std::size_t limit;
    const char *message;
  } cases[] = {
      {Op::list, 200, limits.note_list,
       "The note list from the notes service is larger than 3 MiB"},
      {Op::list, 500, limits.note_list,
       "The note list from the notes service is larger than 3 MiB"},
      {Op::create, 201, limits.note, "The reply from the notes service is larger than 2 MiB"},
      {Op::update, 409, limits.note, "The reply from the notes service is larger than 2 MiB"},
      {Op::remove, 200, limits.note, "The reply from the notes service is larger than 2 MiB"},
      {Op::recording, 200, limits.recording, "The voice recording is larger than 4 MiB"},
      {Op::recording, 404, limits.recording, "The voice recording is larger than 4 MiB"},
  };
  for (const auto &tc : cases) {
    for (const bool announced : {true, false}) {
      // Well above the largest amount allowed below, 4 + 16 = 20 MiB, so a client that read to the
      // end would fail the check on bytes sent.
      const std::size_t size = 64 * MiB;
      service.set_huge_body({.size = size, .announced = announced, .status = tc.status});
      service.set_fault(Fault::huge_body, 1);
      const std::optional<util::Error> error = failure_of(c, tc.op);
      const std::string what = std::string(tc.message) + (announced ? ", announced" : ", chunked");
      ASSERT_TRUE(error) << what;
      EXPECT_EQ(error->message(), tc.message) << what << ": " << error->describe();
      EXPECT_EQ(error->kind(), util::ErrorKind::reply_too_large) << what;
      // For the note list this allows 3 + 16 = 19 MiB of the 64 to leave the service.
      EXPECT_LE(service.huge_bytes_sent(), tc.limit + in_flight) << what;
    }
  }
  // The client goes on as before.
  EXPECT_TRUE(c.get_notes());
}

TEST_F(NotesApiClientTest, ReadsARecordingRightUpToItsLimit) {
  // Only the recording limit is lowered; the other two keep their defaults.
  const api::ReplyLimits limits{.recording = 1 * MiB};
  auto c = NotesApiClient::create(
      service.base_url(), [this](std::stop_token) { return util::Result<std::string>(token); }, {},
      limits);
  ASSERT_TRUE(c);
  for (const bool announced : {true, false}) {
    // The limit itself is still allowed: 1048576 bytes arrive whole, and 1048577 in the second
    // half are refused, whether or not the length was announced.
    service.set_huge_body(
        {.size = limits.recording, .announced = announced, .content_type = "audio/webm"});
    service.set_fault(Fault::huge_body, 1);
    const auto whole = c->get_recording("v1");
    ASSERT_TRUE(whole) << announced << ": " << whole.error().describe();
    EXPECT_EQ(whole->bytes, std::string(limits.recording, 'x'));
    EXPECT_EQ(whole->content_type, "audio/webm");

    service.set_huge_body({.size = limits.recording + 1, .announced = announced});
    service.set_fault(Fault::huge_body, 1);
    const auto over = c->get_recording("v1");
    ASSERT_FALSE(over) << announced;
    EXPECT_EQ(over.error().message(), "The voice recording is larger than 1 MiB");
  }
}

TEST_F(NotesApiClientTest, BuiltInLimitsAreFarAboveRealReplies) {
  // Made without arguments, so it holds the same defaults that client() gets by passing no limits.
  const api::ReplyLimits limits;
  EXPECT_EQ(limits.note_list, 64 * MiB);
  EXPECT_EQ(limits.note, 16 * MiB);
  EXPECT_EQ(limits.recording, 128 * MiB);

  // A reply that announces one byte more than a built-in limit is refused
  // before its body comes.
  const auto c = client();
  // Only prepares the next reply; the client call after it meets the refusal. The size is one byte
  // over, the smallest that must be refused.
  const auto refuse = [&](std::size_t size) {
    service.set_huge_body({.size = size});
    service.set_fault(Fault::huge_body, 1);
  };
  refuse(limits.note_list + 1);
  EXPECT_EQ(c.get_notes().error().message(),
            "The note list from the notes service is larger than 64 MiB");
  refuse(limits.note + 1);
  EXPECT_EQ(c.update_note("n1", {.version = 1}).error().message(),
            "The reply from the notes service is larger than 16 MiB");
  refuse(limits.recording + 1);
  EXPECT_EQ(c.get_recording("v1").error().message(), "The voice recording is larger than 128 MiB");
  // The last body is 128 MiB and one byte, so staying within the 16 MiB of in_flight shows that it
  // was not read through.
  EXPECT_LE(service.huge_bytes_sent(), in_flight);
}

TEST(RecordingContentType, FallsBackWithoutAHeaderOrWithOtherBytes) {
  using api::http_text::recording_content_type;
  EXPECT_EQ(recording_content_type(std::nullopt), "application/octet-stream");
  EXPECT_EQ(recording_content_type("audio/wav\x7f"), "application/octet-stream");
  EXPECT_EQ(recording_content_type("audio/wav\r"), "application/octet-stream");
  // A header that is present but empty is kept as it is; only a missing one, or one with control
  // bytes such as DEL or a carriage return, gives the fallback.
  EXPECT_EQ(recording_content_type(""), "");
  EXPECT_EQ(recording_content_type("audio/webm;codecs=\"opus\""), "audio/webm;codecs=\"opus\"");
}

TEST_F(NotesApiClientTest, ReachesThisMachineWithoutAProxy) {
  // Port 9 has nothing listening: a request sent to this proxy would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  // Builds the client and sends the request while both variables are set. They are unset before
  // the check, so a failure leaves no proxy behind for later tests.
  const auto notes = client().get_notes();
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_TRUE(notes) << notes.error().describe();
}

TEST_F(NotesApiClientTest, AppendsPathsToTheBaseAddressAsText) {
  const auto c = client(service.base_url() + "/");
  (void)c.get_notes();
  // The base address ends in a slash and the path begins with one, and both stay: "/api/" and
  // "/v1/notes" give "/api//v1/notes". The result of the call does not matter here, only the
  // recorded target.
  EXPECT_EQ(service.requests().back().target, "/api//v1/notes");
}

TEST(NotesApiClientAddress, RefusesPlainHttpExceptOnThisMachine) {
  const auto token = [](std::stop_token) { return util::Result<std::string>("t"); };
  // Besides https, the loopback host is accepted by name, in IPv6 form and in the short form with
  // two numbers.
  for (const char *url : {"https://notes.example.com/api", "http://127.0.0.1:9/api",
                          "http://localhost:9/api", "http://[::1]:9/api", "http://127.1:9/api"}) {
    EXPECT_TRUE(NotesApiClient::create(url, token)) << url;
  }
  // The second host merely begins with the loopback digits and belongs to another domain, so
  // comparing a prefix would not be enough. The last entry has no scheme.
  for (const char *url : {"http://notes.example.com/api", "http://127.0.0.1.example.com/api",
                          "ftp://127.0.0.1/api", "notes.example.com"}) {
    const auto made = NotesApiClient::create(url, token);
    ASSERT_FALSE(made) << url;
    EXPECT_EQ(made.error().message(),
              "VITE_NOTES_API_BASE_URL must be an https address (plain http only on this machine)");
  }
  // libcurl would connect to notes.example.com for both.
  for (const char *url :
       {"http://127.0.0.1\\@notes.example.com/api", "http://127.0.0.1@notes.example.com/api"}) {
    // By the URL rules, what stands before the @ is a user name and the host follows it. These
    // addresses get a message of their own instead of the one about https.
    const auto made = NotesApiClient::create(url, token);
    ASSERT_FALSE(made) << url;
    EXPECT_EQ(made.error().message(),
              "VITE_NOTES_API_BASE_URL must not hold a user name, a password or a backslash");
  }
}

TEST(NotesApiClientAddress, ComesFromTheSettingOrTheBuiltInDefault) {
  const auto token = [](std::stop_token) { return util::Result<std::string>("t"); };
  ::setenv("VITE_NOTES_API_BASE_URL", "http://127.0.0.1:8123/api", 1);
  // The variable is read during this call, so each change to it needs a new client to show its
  // effect.
  const auto configured = NotesApiClient::from_settings(token);
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->base_url(), "http://127.0.0.1:8123/api");

  ::setenv("VITE_NOTES_API_BASE_URL", "   ", 1);
  // Three spaces count as no setting, so the default address is used. Only its scheme and ending
  // are checked.
  const auto blank = NotesApiClient::from_settings(token);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->base_url().starts_with("https://"));
  EXPECT_TRUE(blank->base_url().ends_with("/api"));

  ::setenv("VITE_NOTES_API_BASE_URL", "http://notes.example.com/api", 1);
  // An address from the setting goes through the same rule as one given to create: plain http to
  // another host is refused, without falling back to the default.
  EXPECT_FALSE(NotesApiClient::from_settings(token));
  ::unsetenv("VITE_NOTES_API_BASE_URL");
}

} // namespace
