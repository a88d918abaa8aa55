// Sync benchmark against the fake notes service on 127.0.0.1, each side
// beside a bare baseline measured in the same run:
//  - the pull of 1,000 service notes with 5 checklist items each (into an
//    empty store, and into a store that already has them) against the same
//    GET with a bare libcurl handle and a plain nlohmann::json parse;
//  - the push of 10 queued creates against 10 bare POSTs of the same bodies.
// Prints the median of each and the ratio engine / bare.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/notes_api_client.h"
#include "api/requests.h"
#include "db/database.h"
#include "db/repository/metadata_repository.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "fake_notes_service.h"
#include "sync/sync_engine.h"

namespace {

constexpr int kServiceNotes = 1'000;
constexpr int kItemsPerNote = 5;
constexpr int kPushes = 10;
constexpr const char *kOwner = "bench-tenant:bench-object";

using Clock = std::chrono::steady_clock;

double elapsed_ms(const std::function<void()> &body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  std::string name;
  double engine_ms;
  double bare_ms;
};

void report(const Row &row) {
  std::printf("%-44s %10.3f ms %10.3f ms %8.2fx\n", row.name.c_str(), row.engine_ms, row.bare_ms,
              row.engine_ms / row.bare_ms);
}

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "sync_bench: %s\n", what.c_str());
  std::exit(1);
}

fakes::FakeNotesService::Json service_note(int i) {
  auto note = fakes::FakeNotesService::make_note("service-note-" + std::to_string(i),
                                                 "Groceries " + std::to_string(i), 3);
  note["type"] = "checklist";
  note["content"] = "Some words about the list, long enough to look like a real note.";
  for (int p = 0; p < kItemsPerNote; ++p)
    note["checklistItems"].push_back({{"id", "item-" + std::to_string(i) + "-" + std::to_string(p)},
                                      {"text", "Buy thing " + std::to_string(p)},
                                      {"completed", p % 2 == 0},
                                      {"position", p}});
  return note;
}

// A store of its own in `dir`, signed in as the benchmark's owner.
std::unique_ptr<db::Database> open_store(const std::filesystem::path &dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = db::Database::open(dir / "notes.db");
  if (!opened)
    die(opened.error().describe());
  auto db = std::make_unique<db::Database>(std::move(*opened));
  if (auto set = db::repository::MetadataRepository(*db).set("active_owner_id", kOwner); !set)
    die(set.error().describe());
  return db;
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
  static_cast<std::string *>(out)->append(data, size * count);
  return size * count;
}

// One libcurl handle kept across requests, as the client keeps its own.
class BareClient {
public:
  explicit BareClient(const std::string &token) : easy_(curl_easy_init()) {
    if (easy_ == nullptr)
      die("curl_easy_init failed");
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  }
  ~BareClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  BareClient(const BareClient &) = delete;
  BareClient &operator=(const BareClient &) = delete;

  std::string request(const char *method, const std::string &url, const std::string *body) {
    std::string reply;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply);
    if (body != nullptr) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method);
    }
    if (const CURLcode code = curl_easy_perform(easy_); code != CURLE_OK)
      die(std::string("bare request failed: ") + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
      die("bare request answered " + std::to_string(status) + ": " + reply);
    return reply;
  }

private:
  CURL *easy_;
  curl_slist *headers_ = nullptr;
};

std::string create_body(const std::string &id) {
  std::vector<api::ApiChecklistItem> items;
  for (int p = 0; p < kItemsPerNote; ++p)
    items.push_back({.id = id + "-item-" + std::to_string(p),
                     .text = "Buy thing " + std::to_string(p),
                     .completed = false,
                     .position = p});
  return api::to_json(api::ApiCreateNoteRequest{.id = id,
                                                .note_type = "checklist",
                                                .title = "Pushed " + id,
                                                .content = "",
                                                .color = "sand",
                                                .checklist_items = std::move(items)});
}

// Ten pending notes of the owner, each with its queued create, as the note
// commands leave them before the first sync.
void queue_creates(const db::Database &db, int round) {
  db::repository::NotesRepository notes(db);
  db::repository::MutationsRepository queue(db);
  for (int i = 0; i < kPushes; ++i) {
    const std::string id = "pushed-" + std::to_string(round) + "-" + std::to_string(i);
    db::models::Note note{.id = id,
                          .note_type = "checklist",
                          .title = "Pushed " + id,
                          .content = "",
                          .color = "sand",
                          .deleted_at = std::nullopt,
                          .version = 1,
                          .sync_state = "pending",
                          .created_at = "2026-01-01T00:00:00.000+00:00",
                          .updated_at = "2026-01-01T00:00:00.000+00:00"};
    if (auto r = notes.upsert(note); !r)
      die(r.error().describe());
    db::models::PendingMutation mutation;
    mutation.id = "mutation-" + id;
    mutation.note_id = id;
    mutation.operation = "create";
    mutation.payload = create_body(id);
    mutation.version = 1;
    mutation.created_at = "2026-01-01T00:00:00.000+00:00";
    mutation.next_attempt_at = mutation.created_at;
    if (auto r = queue.enqueue(mutation); !r)
      die(r.error().describe());
  }
}

} // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto root =
      std::filesystem::temp_directory_path() / ("norvane-sync-bench-" + std::to_string(getpid()));

  fakes::FakeNotesService service;
  for (int i = 0; i < kServiceNotes; ++i)
    service.put_note(service_note(i));

  auto client = api::NotesApiClient::create(
      service.base_url(), [token = service.token()] { return util::Result<std::string>(token); });
  if (!client)
    die(client.error().describe());
  const auto api = std::make_shared<const api::NotesApiClient>(std::move(*client));
  BareClient bare(service.token());
  const std::string list_url = service.base_url() + "/v1/notes";

  // Printed at the end: opening a store logs its migrations on the way.
  std::vector<Row> rows;
  std::size_t sink = 0;
  const auto bare_pull = [&] {
    const auto parsed = nlohmann::json::parse(bare.request("GET", list_url, nullptr));
    sink += parsed.size();
  };

  // Into an empty store: every note and its items are written.
  constexpr int kRuns = 9;
  std::vector<double> first_engine, first_bare;
  for (int run = 0; run < kRuns; ++run) {
    const auto db = open_store(root / ("pull-" + std::to_string(run)));
    norvane::sync::SyncEngine engine(*db, api);
    first_engine.push_back(elapsed_ms([&] {
      auto pulled = engine.pull_from_server();
      if (!pulled || *pulled != kServiceNotes)
        die(pulled ? "pull gave " + std::to_string(*pulled) : pulled.error().describe());
    }));
    first_bare.push_back(elapsed_ms(bare_pull));
  }
  rows.push_back({"pull 1000 notes into an empty store", median(first_engine), median(first_bare)});

  // The client's part of the pull alone: the GET and the strict reader into
  // records, nothing stored.
  {
    std::vector<double> engine_ms, bare_ms;
    for (int run = 0; run < kRuns; ++run) {
      engine_ms.push_back(elapsed_ms([&] {
        auto notes = api->get_notes();
        if (!notes)
          die(notes.error().describe());
        sink += notes->size();
      }));
      bare_ms.push_back(elapsed_ms(bare_pull));
    }
    rows.push_back(
        {"  of which the GET and reading the records", median(engine_ms), median(bare_ms)});
  }

  // Into a store that already holds them: read and compared, nothing written.
  {
    const auto db = open_store(root / "pull-current");
    norvane::sync::SyncEngine engine(*db, api);
    if (!engine.pull_from_server())
      die("first pull failed");
    std::vector<double> engine_ms, bare_ms;
    for (int run = 0; run < kRuns; ++run) {
      engine_ms.push_back(elapsed_ms([&] {
        if (auto pulled = engine.pull_from_server(); !pulled)
          die(pulled.error().describe());
      }));
      bare_ms.push_back(elapsed_ms(bare_pull));
    }
    rows.push_back({"pull 1000 notes, store up to date", median(engine_ms), median(bare_ms)});
  }

  // The push of ten queued creates against ten bare POSTs of the same bodies.
  {
    const auto db = open_store(root / "push");
    norvane::sync::SyncEngine engine(*db, api);
    std::vector<double> engine_ms, bare_ms;
    for (int run = 0; run < 15; ++run) {
      queue_creates(*db, run);
      engine_ms.push_back(elapsed_ms([&] {
        auto pushed = engine.push_pending_mutations();
        if (!pushed || pushed->first != kPushes)
          die(pushed ? "pushed " + std::to_string(pushed->first) : pushed.error().describe());
      }));
      std::vector<std::string> bodies;
      for (int i = 0; i < kPushes; ++i)
        bodies.push_back(create_body("bare-" + std::to_string(run) + "-" + std::to_string(i)));
      bare_ms.push_back(elapsed_ms([&] {
        for (const auto &body : bodies)
          sink += nlohmann::json::parse(bare.request("POST", list_url, &body)).size();
      }));
    }
    rows.push_back({"push 10 mutations", median(engine_ms), median(bare_ms)});
  }

  std::printf("\nfake notes service on 127.0.0.1 with %d notes of %d checklist items each\n",
              kServiceNotes, kItemsPerNote);
  std::printf("%-44s %13s %13s %9s\n", "operation", "sync engine", "bare", "ratio");
  for (const auto &row : rows)
    report(row);

  std::filesystem::remove_all(root);
  curl_global_cleanup();
  return sink == 0 ? 1 : 0;
}
