#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

#include "db/database.h"
#include "db/models.h"
#include "db/repository/metadata_repository.h"

// A real database file in a fresh temporary folder.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = db::Database::open(file());
    ASSERT_TRUE(opened) << opened.error().describe();
    db_.emplace(std::move(*opened));
  }
  [[nodiscard]] std::filesystem::path file() const { return dir_.path() / "notes.db"; }
  [[nodiscard]] const db::Database &database() const { return *db_; }

  void sign_in(const std::string &owner) const {
    ASSERT_TRUE(db::repository::MetadataRepository(*db_).set("active_owner_id", owner));
  }
  void sign_out() const {
    ASSERT_TRUE(db::repository::MetadataRepository(*db_).remove("active_owner_id"));
  }

  // Raw access for arranging rows the repositories would refuse to write.
  void exec(const std::string &sql) const {
    auto guard = db_->conn()->lock();
    char *err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }

  TempDir dir_;
  std::optional<db::Database> db_;
};

inline db::models::Note make_note(std::string id, std::string updated_at = "2026-01-01T00:00:00+00:00") {
  db::models::Note n;
  n.id = std::move(id);
  n.note_type = "text";
  n.title = "Title " + n.id;
  n.content = "Body";
  n.color = "yellow";
  n.version = 1;
  n.sync_state = "pending";
  n.created_at = "2026-01-01T00:00:00+00:00";
  n.updated_at = std::move(updated_at);
  return n;
}

inline db::models::ChecklistItem make_item(std::string id, std::string note_id, int position,
                                           std::string text = "item") {
  return db::models::ChecklistItem{std::move(id), std::move(note_id), std::move(text), false, position};
}

inline db::models::PendingMutation make_mutation(std::string id, std::string note_id,
                                                 std::string created_at = "2020-01-01T00:00:00+00:00",
                                                 std::string operation = "update") {
  db::models::PendingMutation m;
  m.id = std::move(id);
  m.note_id = std::move(note_id);
  m.operation = std::move(operation);
  m.payload = R"({"version":1})";
  m.version = 1;
  m.created_at = created_at;
  m.next_attempt_at = std::move(created_at);
  return m;
}
