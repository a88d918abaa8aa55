/*
 * Lets a test send a command by name with JSON text and get the reply back as a comparable value.
 * SetUp opens the database, puts it into the state registry and registers the commands. A test
 * then goes through call(), which turns the dispatcher's callback into a blocking wait, or hands
 * the runtime, database and window double to the command functions directly. Side effects are read
 * back past the commands, from the mutation queue and the window records. TearDown stops the
 * runtime before it lets go of the database and deletes the folder.
 */
#pragma once

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "db/database.h"
#include "db/models.h"
#include "db/repository/metadata_repository.h"

// A window double: records what the commands asked of the note windows.
class FakeWindows final : public commands::WindowService {
public:
  struct Window final : commands::WindowHandle {
    std::vector<bool> on_top_requests;
    // When set, on-top requests fail with this text and are not recorded; focus and close requests
    // ignore it.
    std::optional<std::string> refusal;
    util::Result<void> set_always_on_top(bool on_top) override {
      if (refusal)
        return util::fail(*refusal);
      on_top_requests.push_back(on_top);
      return {};
    }
    util::Result<void> set_focus() override {
      ++focus_requests;
      return {};
    }
    util::Result<void> close() override {
      ++close_requests;
      return {};
    }
    int focus_requests = 0;
    int close_requests = 0;
  };

  // Puts a new window under the label, replacing one already there, unlike create(), which refuses
  // a taken label. The returned pointer is the stored object, so a test can read its records
  // later.
  std::shared_ptr<Window> open(const std::string &label) {
    std::lock_guard guard(mutex_);
    return windows_[label] = std::make_shared<Window>();
  }

  std::shared_ptr<commands::WindowHandle> find(std::string_view label) override {
    std::lock_guard guard(mutex_);
    lookups.emplace_back(label);
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  // As the shell does: the label is taken at once, or the creation fails.
  util::Result<void> create(commands::WindowSettings settings) override {
    std::lock_guard guard(mutex_);
    if (windows_.contains(settings.label))
      return util::fail("label taken: " + settings.label);
    windows_[settings.label] = std::make_shared<Window>();
    created.push_back(std::move(settings));
    return {};
  }

  // Filled under mutex_ but read by tests without it, so read them after the commands involved
  // have answered.
  std::vector<std::string> lookups;
  std::vector<commands::WindowSettings> created;

private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
};

struct Answer {
  bool ok;
  std::string payload;
  bool operator==(const Answer &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Answer &a) {
  return os << (a.ok ? "ok " : "error ") << a.payload;
}

// A real database file in a fresh temporary folder, the runtime, and a
// dispatcher with every host command of this build.
class CommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-cmd-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto opened = db::Database::open(dir_ / "notes.db");
    ASSERT_TRUE(opened) << opened.error().describe();
    db_ = std::make_shared<db::Database>(std::move(*opened));
    state_->manage(db_);
    commands::register_host_commands(dispatcher_);
  }
  void TearDown() override {
    runtime_->shutdown();
    db_.reset();
    state_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Dispatches and waits for the reply; fails the test if it comes twice.
  Answer call(const std::string &name, const std::string &args) {
    // Shared with the callback, so that a second reply arriving after call() has returned still
    // finds both alive. A second set_value would throw, hence the counter. With no reply at all
    // the wait below does not end.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    dispatcher_.dispatch(name, args, [promise, calls](bool ok, std::string payload) {
      if (calls->fetch_add(1) == 0)
        promise->set_value({ok, std::move(payload)});
      else
        ADD_FAILURE() << "reply called twice";
    });
    return promise->get_future().get();
  }

  // Notes created before this call belong to the earlier owner and are then out of reach of the
  // commands.
  void sign_in(const std::string &owner) {
    ASSERT_TRUE(db::repository::MetadataRepository(*db_).set("active_owner_id", owner));
  }

  struct MutationRow {
    std::string note_id, operation, payload;
    int version;
    int retry_count;
    bool has_last_error;
    std::string created_at, next_attempt_at, id;
  };
  // Every queued mutation of every owner, in insertion order.
  std::vector<MutationRow> mutations() {
    std::vector<MutationRow> rows;
    auto hold = db_->conn()->lock();
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_->conn()->handle(),
                                 "SELECT note_id, operation, payload, version, retry_count, "
                                 "last_error IS NOT NULL, created_at, next_attempt_at, id "
                                 "FROM pending_mutations ORDER BY rowid",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // A string must not be built from SQL NULL, so this is for columns that hold text; last_error
    // may be NULL and is therefore selected as a yes or no.
    const auto text = [&](int col) {
      return std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)));
    };
    while (sqlite3_step(stmt) == SQLITE_ROW)
      rows.push_back({text(0), text(1), text(2), sqlite3_column_int(stmt, 3),
                      sqlite3_column_int(stmt, 4), sqlite3_column_int(stmt, 5) != 0, text(6),
                      text(7), text(8)});
    sqlite3_finalize(stmt);
    return rows;
  }

  std::filesystem::path dir_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<commands::StateRegistry> state_ = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::Runtime> runtime_ = std::make_shared<commands::Runtime>(4, 2);
  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  // Declared last because its initialiser uses the three members above, and members are built in
  // declaration order.
  commands::Dispatcher dispatcher_{runtime_, state_, windows_};
};
