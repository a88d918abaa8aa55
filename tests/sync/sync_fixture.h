/*
 * Sets up one machine for the sync tests: a temporary directory, a real SQLite store in it, and an
 * API client that talks to the fake notes service. Edits go through the real note commands, so
 * they change the notes and the queue as the program would, while the SQL helpers reach past the
 * commands to build or inspect states directly. Engines are made on demand over the same store and
 * client, so what one cycle stored is what the next one finds. Tests of concurrent work can wait
 * on the fake service's request log instead of sleeping for a fixed time.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "api/notes_api_client.h"
#include "commands/notes/note_commands.h"
#include "commands/runtime.h"
#include "db/database.h"
#include "db/repository/metadata_repository.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "fake_notes_service.h"
#include "sync/sync_engine.h"

namespace sync_test {

using norvane::sync::SyncEngine;
using norvane::sync::SyncResult;

// Owns a fresh directory for as long as it lives. Copying is off because two owners would delete
// the same tree.
class TempDir {
public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-sync-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // The recursive removal also takes whatever SQLite has left beside the database file.
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// One machine: its own store file, signed in to the fake service, editing
// through the real note commands.
class Device {
public:
  // An empty `owner` leaves the store without an active_owner_id entry.
  explicit Device(fakes::FakeNotesService &service, std::string owner = "tenant-1:object-1",
                  api::ClientTimeouts timeouts = {std::chrono::seconds(2), std::chrono::seconds(5)},
                  api::ReplyLimits limits = {}) {
    auto opened = db::Database::open(dir_.path() / "notes.db");
    // A constructor cannot use the ASSERT macros, because they return from the function. Throwing
    // makes the test fail instead of running on with a half-built device.
    if (!opened)
      throw std::runtime_error(opened.error().describe());
    db_ = std::make_shared<db::Database>(std::move(*opened));
    if (!owner.empty())
      (void)db::repository::MetadataRepository(*db_).set("active_owner_id", owner);
    // The token is read from the service once, here, and every later request of this device uses
    // that copy.
    auto client = api::NotesApiClient::create(
        service.base_url(),
        [token = service.token()](std::stop_token) { return util::Result<std::string>(token); },
        timeouts, limits);
    if (!client)
      throw std::runtime_error(client.error().describe());
    client_ = std::make_shared<const api::NotesApiClient>(std::move(*client));
  }

  [[nodiscard]] const db::Database &db() const { return *db_; }
  [[nodiscard]] std::shared_ptr<db::Database> shared_db() const { return db_; }
  [[nodiscard]] std::shared_ptr<const api::NotesApiClient> client() const { return client_; }
  // Makes a new engine on each call. A test that wants to cancel passes its own stop token; the
  // default one can never be stopped.
  [[nodiscard]] SyncEngine engine(std::stop_token stop = {}) const {
    return SyncEngine(*db_, client_, std::move(stop));
  }

  // Runs one cycle. Pull and push errors come back inside the SyncResult for the test to compare;
  // only a cycle that fails as a whole is marked as a test failure here, and then an empty result
  // is returned.
  SyncResult sync() const {
    auto result = engine().sync();
    EXPECT_TRUE(result) << result.error().describe();
    return result ? *result : SyncResult{};
  }

  commands::notes::NoteResponse create(std::string id, std::string title,
                                       std::vector<std::string> items = {}) {
    // The note type follows from the items: none gives "text", one or more gives "checklist".
    commands::notes::CreateNoteCommand command{.id = std::move(id),
                                               .note_type = items.empty() ? "text" : "checklist",
                                               .title = std::move(title),
                                               .content = "",
                                               .color = "sand"};
    if (!items.empty())
      command.checklist_items = to_items(items);
    auto created = commands::notes::create_note(runtime_, std::move(command), *db_);
    EXPECT_TRUE(created) << created.error().describe();
    return created ? *created : commands::notes::NoteResponse{};
  }

  // An edit as the page sends it: the version it holds, the fields it changed.
  void edit(const std::string &id, std::optional<std::string> title,
            std::optional<std::vector<std::string>> items = std::nullopt) {
    // The version is read just before the update, so the edit is based on what the store holds
    // now, including anything a sync has changed. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    const auto stored = note(id);
    ASSERT_TRUE(stored) << id;
    commands::notes::UpdateNoteCommand command{
        .id = id, .title = std::move(title), .version = stored->note.version};
    // nullopt leaves the checklist out of the edit, while an empty vector is passed on as a list
    // with no items.
    if (items)
      command.checklist_items = to_items(*items);
    auto updated = commands::notes::update_note(runtime_, std::move(command), windows_, *db_);
    ASSERT_TRUE(updated) << updated.error().describe();
  }

  void remove(const std::string &id) {
    auto deleted = commands::notes::delete_note(runtime_, id, *db_);
    ASSERT_TRUE(deleted) << deleted.error().describe();
  }

  // A note that is not there gives nullopt without failing the test; a lookup that fails gives
  // nullopt too, but is also recorded as a failure.
  [[nodiscard]] std::optional<db::models::NoteWithItems> note(const std::string &id) const {
    auto found = db::repository::NotesRepository(*db_).get_by_id(id);
    EXPECT_TRUE(found) << found.error().describe();
    return found ? *found : std::nullopt;
  }
  [[nodiscard]] std::vector<std::string> item_texts(const std::string &id) const {
    std::vector<std::string> texts;
    if (auto n = note(id))
      for (const auto &item : n->checklist_items)
        texts.push_back(item.text);
    // Sorted so that tests can compare texts without depending on item order. Duplicates are kept.
    std::ranges::sort(texts);
    return texts;
  }
  [[nodiscard]] std::vector<db::models::PendingMutation> queue() const {
    // The lock is held until the last row is copied, so other users of the connection that take it
    // cannot change the queue halfway through the read.
    auto guard = db_->conn()->lock();
    std::vector<db::models::PendingMutation> out;
    sqlite3_stmt *stmt = nullptr;
    // rowid settles the order of changes that carry the same created_at.
    sqlite3_prepare_v2(db_->conn()->handle(),
                       "SELECT id, note_id, operation, retry_count, last_error, next_attempt_at "
                       "FROM pending_mutations ORDER BY created_at, rowid",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Payload, version and created_at are not selected, so tests must not compare them on these
      // values.
      db::models::PendingMutation m;
      // SQLite's text pointers last only until the next step or finalize, hence the copies into
      // strings.
      m.id = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      m.note_id = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
      m.operation = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2));
      m.retry_count = sqlite3_column_int(stmt, 3);
      // A NULL column yields a null pointer, which must not reach a std::string, so an absent
      // error stays nullopt.
      if (sqlite3_column_type(stmt, 4) != SQLITE_NULL)
        m.last_error = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 4));
      m.next_attempt_at = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 5));
      out.push_back(std::move(m));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Goes straight to SQLite, past the note commands, so a test can create states such as a pending
  // note with no queued change.
  void exec(const std::string &sql) const {
    auto guard = db_->conn()->lock();
    char *err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }
  // The one integer that `sql` selects.
  [[nodiscard]] std::int64_t count(const std::string &sql) const {
    auto guard = db_->conn()->lock();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db_->conn()->handle(), sql.c_str(), -1, &stmt, nullptr);
    // -1 means that no row came back, which keeps it apart from a real count of 0.
    const std::int64_t value =
        sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
  }
  // As if the back-off had passed.
  void make_queue_due() const {
    // Moves every queued change into the past; retry counts and last errors stay as they were.
    exec("UPDATE pending_mutations SET next_attempt_at = '2000-01-01T00:00:00+00:00'");
  }

  [[nodiscard]] commands::Runtime &runtime() { return runtime_; }

private:
  // Each text doubles as the item's id, so texts within a note should differ. {"milk", "eggs"}
  // gives ids "milk" and "eggs" at positions 0 and 1.
  static std::vector<commands::notes::ChecklistItemResponse>
  to_items(const std::vector<std::string> &texts) {
    std::vector<commands::notes::ChecklistItemResponse> items;
    for (std::size_t i = 0; i < texts.size(); ++i)
      items.push_back({.id = texts[i],
                       .text = texts[i],
                       .completed = false,
                       .position = static_cast<std::int32_t>(i)});
    return items;
  }

  // A window service with no windows: lookups find nothing and creation fails, so note updates run
  // without a user interface.
  class NoWindows final : public commands::WindowService {
  public:
    std::shared_ptr<commands::WindowHandle> find(std::string_view) override { return nullptr; }
    util::Result<void> create(commands::WindowSettings) override { return util::fail("none"); }
  };

  // Declared first so that it is destroyed last: the members that use the store go before its
  // directory is deleted.
  TempDir dir_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const api::NotesApiClient> client_;
  commands::Runtime runtime_{2, 2, 1};
  NoWindows windows_;
};

// Waits (at most five seconds) until the service has seen `count` requests
// of `method`.
inline bool wait_for_requests(const fakes::FakeNotesService &service, const std::string &method,
                              std::size_t count = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    // Counted afresh on each pass over the whole log, so requests made before the call count too.
    // After one earlier POST, waiting for a new one needs a `count` of 2.
    std::size_t seen = 0;
    for (const auto &request : service.requests())
      seen += request.method == method ? 1 : 0;
    if (seen >= count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

} // namespace sync_test
