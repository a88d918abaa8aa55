// Sync benchmark against the fake notes service on 127.0.0.1: the pull of
// 1,000 notes with 5 items each beside the same GET and JSON parse done bare,
// and the push of 10 queued changes beside 10 bare PATCH requests, measured
// in the same run. Prints the median time of each and the ratio engine / bare.
// Then the longest wait of a note command made while a pull goes through
// 10,000 notes that the store already holds, beside its goal of 50 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/notes_api_client.h"
#include "api/requests.h"
#include "commands/notes/note_commands.h"
#include "commands/runtime.h"
#include "db/database.h"
#include "db/repository/metadata_repository.h"
#include "db/repository/mutations_repository.h"
#include "fake_notes_service.h"
#include "sync/sync_engine.h"
#include "timing.h"
#include "util/clock.h"

namespace {

// The push uses note-0 to note-9, so kPushed must not exceed kNotes. The pull and the bare GET are
// both checked against kNotes.
constexpr int kNotes = 1'000;
constexpr int kItemsPerNote = 5;
constexpr int kPushed = 10;

using bench::elapsed_ms;
using bench::median;
using fakes::FakeNotesService;
using norvane::sync::SyncEngine;

// Both lists need at least one time, because the median indexes into them. Medians of 30 ms and 20
// ms print a ratio of 1.50.
void report(const char *name, const std::vector<double> &engine, const std::vector<double> &bare) {
  const double a = median(engine), b = median(bare);
  std::printf("%-34s engine %8.2f ms   bare %8.2f ms   ratio %.2f\n", name, a, b, a / b);
}

// A database in a temporary folder of its own, which lives as long as the object. Where the Store
// is made decides whether a round meets an empty database or one filled earlier.
class Store {
public:
  Store() {
    // mkdtemp writes the folder's final name over the XXXXXX, so it needs a buffer it may change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    db_.emplace(db::Database::open(dir_ / "notes.db").value());
    (void)db::repository::MetadataRepository(*db_).set("active_owner_id", "tenant-1:object-1");
  }
  ~Store() {
    // The database is closed before its folder is deleted. Left to the member destructors, it
    // would still be open during remove_all.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  const db::Database &db() const { return *db_; }

private:
  std::filesystem::path dir_;
  std::optional<db::Database> db_;
};

// Item ids carry both indexes, as in item-12-3, so they are unique across notes. Positions 0, 2
// and 4 are completed, three items of the five.
void fill(FakeNotesService &service) {
  for (int i = 0; i < kNotes; ++i) {
    auto note = FakeNotesService::make_note("note-" + std::to_string(i),
                                            "Groceries " + std::to_string(i), 3);
    note["content"] = "Some words about the list, long enough to look like a real note.";
    for (int p = 0; p < kItemsPerNote; ++p)
      note["checklistItems"].push_back(
          {{"id", "item-" + std::to_string(i) + "-" + std::to_string(p)},
           {"text", "Buy thing " + std::to_string(p)},
           {"completed", p % 2 == 0},
           {"position", p}});
    service.put_note(std::move(note));
  }
}

httplib::Headers auth(const FakeNotesService &service) {
  return {{"Authorization", "Bearer " + service.token()}};
}

void bare_list(httplib::Client &http, const FakeNotesService &service) {
  const auto reply = http.Get("/api/v1/notes", auth(service));
  const auto parsed = nlohmann::json::parse(reply->body);
  // A short list would be quicker to fetch and parse, so it stops the run rather than count as a
  // good time.
  if (parsed.size() != kNotes)
    std::abort();
}

} // namespace

int main() {
  FakeNotesService service;
  fill(service);
  // One client serves all the engines that talk to this service. The callback keeps its own copy
  // of the token and answers at once, so it has no use for the stop token.
  auto client = std::make_shared<const api::NotesApiClient>(
      api::NotesApiClient::create(service.base_url(), [token = service.token()](std::stop_token) {
        return util::Result<std::string>(token);
      }).value());
  // The bare side keeps one connection for all its requests, so later ones need no new TCP
  // connect. No-delay stops small writes from being held back to be joined with others.
  httplib::Client http("127.0.0.1", service.port());
  http.set_keep_alive(true);
  http.set_tcp_nodelay(true);
  // An odd number, so the median is a true middle value, the eighth of 15.
  const int runs = 15;

  {
    std::vector<double> engine, bare;
    for (int i = 0; i < runs; ++i) {
      // A new store each round makes every pull write all the notes. It is opened outside the
      // timed body, so opening is not measured. Engine and bare runs alternate, so a change in the
      // machine's load falls on both.
      Store store;
      engine.push_back(elapsed_ms([&] {
        if (SyncEngine(store.db(), client).pull_from_server().value() != kNotes)
          std::abort();
      }));
      bare.push_back(elapsed_ms([&] { bare_list(http, service); }));
    }
    report("pull, 1000 notes into a new store", engine, bare);
  }
  {
    // One store for all rounds, filled by an untimed pull, so that even the first timed pull finds
    // the notes there.
    Store store;
    (void)SyncEngine(store.db(), client).pull_from_server();
    std::vector<double> engine, bare;
    for (int i = 0; i < runs; ++i) {
      engine.push_back(
          elapsed_ms([&] { (void)SyncEngine(store.db(), client).pull_from_server(); }));
      bare.push_back(elapsed_ms([&] { bare_list(http, service); }));
    }
    report("pull, 1000 notes already stored", engine, bare);
  }
  {
    // The untimed pull puts the notes into the store before changes to them are queued.
    Store store;
    (void)SyncEngine(store.db(), client).pull_from_server();
    const db::repository::MutationsRepository queue(store.db());
    std::vector<double> engine, bare;
    for (int run = 0; run < runs; ++run) {
      // Ten changes based on the versions the service holds now.
      for (int i = 0; i < kPushed; ++i) {
        const std::string id = "note-" + std::to_string(i);
        // Read again in each round, because the round before wrote these notes twice, once from
        // each side.
        const int version = (*service.note(id))["version"].get<int>();
        const api::ApiUpdateNoteRequest change{.title = "Run " + std::to_string(run),
                                               .version = version};
        // The same time serves as creation and next attempt, so the change asks for no delay
        // before it is sent.
        const std::string now = util::clock::now_rfc3339();
        (void)queue.enqueue({.id = "m-" + std::to_string(run) + "-" + std::to_string(i),
                             .note_id = id,
                             .operation = "update",
                             .payload = api::to_json(change),
                             .version = version,
                             .retry_count = 0,
                             .last_error = std::nullopt,
                             .created_at = now,
                             .next_attempt_at = now});
      }
      engine.push_back(elapsed_ms([&] {
        // Pushing fewer changes would look faster, so the count must be exact. This also catches a
        // failed enqueue, whose result is dropped above.
        if (SyncEngine(store.db(), client).push_pending_mutations().value().first != kPushed)
          std::abort();
      }));
      // Built only after the engine's push, which has just changed the same notes, so these
      // versions must be read anew. Doing it here also keeps the lookups and the serialising out
      // of the bare time.
      std::vector<std::string> bodies;
      for (int i = 0; i < kPushed; ++i) {
        const int version = (*service.note("note-" + std::to_string(i)))["version"].get<int>();
        bodies.push_back(
            nlohmann::json{{"title", "Bare " + std::to_string(run)}, {"version", version}}.dump());
      }
      bare.push_back(elapsed_ms([&] {
        for (int i = 0; i < kPushed; ++i) {
          const auto reply = http.Patch("/api/v1/notes/note-" + std::to_string(i), auth(service),
                                        bodies[i], "application/json");
          // The reply is tested before its status is read, since a failed transfer leaves none to
          // read.
          if (!reply || reply->status != 200)
            std::abort();
          if (nlohmann::json::parse(reply->body)["version"].get<int>() < 1)
            std::abort();
        }
      }));
    }
    report("push, 10 queued changes", engine, bare);
  }
  {
    // Every note already stored at the service's version: the pull writes
    // nothing, and a note command must still get the store within 50 ms.
    constexpr int kUnchanged = 10'000;
    // A second service, so the 1,000 notes of the first stay out of this pull's count.
    FakeNotesService large;
    for (int i = 0; i < kUnchanged; ++i)
      large.put_note(FakeNotesService::make_note("same-" + std::to_string(i), "Unchanged", 2));
    auto large_client = std::make_shared<const api::NotesApiClient>(
        api::NotesApiClient::create(large.base_url(), [token = large.token()](std::stop_token) {
          return util::Result<std::string>(token);
        }).value());
    Store store;
    // This first pull stores all the notes; without it the first timed pull would be writing them.
    if (SyncEngine(store.db(), large_client).pull_from_server().value() != kUnchanged)
      std::abort();
    // Made once before the rounds, so that no wait includes setting it up.
    commands::Runtime runtime(1, 1, 1);
    std::vector<double> waits, pulls;
    // Runs on across the rounds, so an id such as typed-7 is never used twice.
    int made = 0;
    for (int run = 0; run < 5; ++run) {
      // Set before the thread starts, or the loop below could end before its first command. Only
      // the pull thread writes the pull times and only this thread the waits, so neither list
      // needs a lock.
      std::atomic<bool> pulling{true};
      std::thread pull([&] {
        pulls.push_back(elapsed_ms([&] {
          if (SyncEngine(store.db(), large_client).pull_from_server().value() != kUnchanged)
            std::abort();
        }));
        pulling = false;
      });
      while (pulling) {
        commands::notes::CreateNoteCommand note{.id = "typed-" + std::to_string(made++),
                                                .note_type = "text",
                                                .title = "Typed during the pull",
                                                .content = "",
                                                .color = "sand"};
        // Times the whole call, from request to return, including any wait for the store. The note
        // is built beforehand, and moving it is fine because the body runs once.
        waits.push_back(elapsed_ms([&] {
          if (!commands::notes::create_note(runtime, std::move(note), store.db()))
            std::abort();
        }));
        // Spaces the commands out, so that they do not run back to back against the pull.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The thread refers to this round's flag and must end before the flag does. After the join
      // its pull time can be read as well.
      pull.join();
    }
    // The goal is held against the slowest command, not the median: a worst wait of 60 ms prints
    // 1.20.
    const double worst = *std::ranges::max_element(waits);
    // Exactly 50 ms is not late, which agrees with a ratio of 1 meeting the goal.
    const auto late = std::ranges::count_if(waits, [](double ms) { return ms > 50.0; });
    std::printf("pull, 10000 notes unchanged       %8.2f ms; %zu note commands meanwhile: "
                "median %.2f ms, worst %.2f ms, %td over 50 ms   worst / 50 ms goal %.2f\n",
                median(pulls), waits.size(), median(waits), worst, late, worst / 50.0);
  }
  // The goals are printed, not enforced: a missed one still exits with 0.
  std::printf("goal: the pull into a new store within 2.00x of the bare GET and parse\n");
  std::printf("goal: a note command during a pull of unchanged notes within 50 ms (ratio <= 1)\n");
  return 0;
}
