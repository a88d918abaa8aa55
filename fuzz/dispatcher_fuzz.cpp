// libFuzzer target over the host commands' argument decoding. One input is
// "<command name>\n<argument object text>"; it is dispatched as the page's
// call would be, to a dispatcher with every host command of this build over a
// real store in a temporary folder and a window double that records calls.
//
// Besides crashes (and, with -timeout, hangs) it stops on:
// - a call settled twice, or an answer that is not JSON;
// - a call refused before its command ran (unknown name, an argument that
//   does not decode) that changed any row or asked anything of a window;
// - a call refused by its command that queued a mutation, or that changed
//   anything while answering "Note not found".
//
// Every input starts from the same store and windows: what an accepted call
// wrote is put back before the next one.
//
// An input "~<command name>\n<plan>" stands for the call whose argument
// object the plan builds (build_nesting), so that a few bytes nest past the
// bridge's bound of 128 levels; such a call also stops the run when the depth
// counted on its text is not the depth built.
//
// The sign-in commands take no page arguments and wait for a browser, so
// their shared state is not registered here: they answer that it is not.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "db/database.h"
#include "db/repository/notes_repository.h"
#include "db/repository/window_placement_repository.h"
#include "util/json_reader.h"

namespace {

// Records what the commands asked of the note windows; every label in
// `open_labels` stands for an open window.
class RecordingWindows final : public commands::WindowService {
public:
  struct Window final : commands::WindowHandle {
    explicit Window(RecordingWindows &owner) : owner_(owner) {}
    util::Result<void> set_always_on_top(bool) override { return owner_.record(); }
    util::Result<void> set_focus() override { return owner_.record(); }
    util::Result<void> close() override { return owner_.record(); }

  private:
    RecordingWindows &owner_;
  };

  std::shared_ptr<commands::WindowHandle> find(std::string_view label) override {
    std::lock_guard guard(mutex_);
    ++calls_;
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  // As the shell does: the label is taken at once, or the creation fails.
  util::Result<void> create(commands::WindowSettings settings) override {
    std::lock_guard guard(mutex_);
    ++calls_;
    if (windows_.contains(settings.label))
      return util::fail("label taken: " + settings.label);
    windows_.emplace(settings.label, std::make_shared<Window>(*this));
    return {};
  }

  void reset(std::initializer_list<const char *> open_labels) {
    std::lock_guard guard(mutex_);
    windows_.clear();
    for (const char *label : open_labels)
      windows_.emplace(label, std::make_shared<Window>(*this));
    calls_ = 0;
  }
  int calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }

private:
  util::Result<void> record() {
    std::lock_guard guard(mutex_);
    ++calls_;
    return {};
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  int calls_ = 0;
};

[[noreturn]] void fault(const std::string &what, std::string_view input) {
  std::fprintf(stderr, "dispatcher_fuzz: %s\ninput: %.*s\n", what.c_str(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

// The tables that the commands write, and the ones they only read; the
// fuzzer puts back the first kind after a call that changed them.
constexpr const char *kWrittenTables[] = {"notes", "checklist_items", "pending_mutations",
                                          "window_placements"};
constexpr const char *kReadTables[] = {"sync_metadata", "settings"};
constexpr std::size_t kQueue = 2;

// Every row of each table, one text per table.
using Snapshot = std::vector<std::string>;

Snapshot snapshot(const db::Database &db) {
  const auto hold = db.conn()->lock();
  sqlite3 *handle = db.conn()->handle();
  Snapshot out;
  const auto read = [&](const char *table) {
    std::string &rows = out.emplace_back();
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      fault(std::string("cannot read ") + table + ": " + sqlite3_errmsg(handle), {});
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // Lengths first, so that no text can pass for another row.
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          rows += "-;";
          continue;
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        rows += std::to_string(bytes);
        rows += ':';
        rows.append(text, bytes);
      }
      rows += '\n';
    }
    sqlite3_finalize(stmt);
  };
  for (const char *table : kWrittenTables)
    read(table);
  for (const char *table : kReadTables)
    read(table);
  return out;
}

db::models::Note stored_note(const char *id, const char *type, bool pinned) {
  return {.id = id,
          .note_type = type,
          .title = "Title",
          .content = "Body",
          .color = "sand",
          .pinned = pinned,
          .archived = false,
          .deleted_at = std::nullopt,
          .version = 1,
          .sync_state = "synced",
          .created_at = "2026-01-01T00:00:00+00:00",
          .updated_at = "2026-01-02T00:00:00+00:00"};
}

// The notes that the seed inputs name ("n", "n1", "n2"), one with items and
// a saved placement, and the window of "n1" open.
void lay_out_store(const db::Database &db) {
  const auto hold = db.conn()->lock();
  if (!db.conn()->execute_batch("DELETE FROM checklist_items; DELETE FROM notes; "
                                "DELETE FROM pending_mutations; DELETE FROM window_placements;"))
    fault("cannot empty the store", {});
  const db::repository::NotesRepository notes(db);
  const bool laid = notes.upsert(stored_note("n", "text", false)).has_value() &&
                    notes.upsert(stored_note("n1", "checklist", true)).has_value() &&
                    notes.upsert(stored_note("n2", "text", false)).has_value() &&
                    notes
                        .upsert_checklist_items(
                            "n1", {{"i1", "n1", "milk", true, 0}, {"i2", "n1", "eggs", false, 1}})
                        .has_value() &&
                    db::repository::WindowPlacementRepository(db)
                        .upsert({"n1", 40, 60, 300, 280, true, std::nullopt})
                        .has_value();
  if (!laid)
    fault("cannot lay out the store", {});
}

struct Harness {
  std::filesystem::path dir;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  std::shared_ptr<commands::Runtime> runtime = std::make_shared<commands::Runtime>(2, 2);
  std::unique_ptr<commands::Dispatcher> dispatcher;
  Snapshot baseline;
};

Harness &harness() {
  // Built once and never destroyed: the runtime's threads live until exit.
  static Harness *h = [] {
    auto *made = new Harness;
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
      fault("cannot make a temporary folder", {});
    made->dir = tmpl;
    auto opened = db::Database::open(made->dir / "notes.db");
    if (!opened)
      fault("cannot open the store: " + opened.error().describe(), {});
    made->db = std::make_shared<db::Database>(std::move(*opened));
    auto state = std::make_shared<commands::StateRegistry>();
    state->manage(made->db);
    made->dispatcher = std::make_unique<commands::Dispatcher>(made->runtime, state, made->windows);
    commands::register_host_commands(*made->dispatcher);
    lay_out_store(*made->db);
    made->baseline = snapshot(*made->db);
    static const std::filesystem::path dir = made->dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return made;
  }();
  return *h;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The dispatcher's own refusals, given before a command's code runs.
bool refused_before_running(std::string_view name, std::string_view error) {
  return starts_with(error, "invalid argument `") ||
         starts_with(error, "invalid arguments for command `") || starts_with(error, "state `") ||
         error == "command `" + std::string(name) + "` not found";
}

// An argument object built from a plan, and the depth it was built to.
struct Nesting {
  std::string text;
  std::size_t depth = 0;
  bool whole = true; // every level closed
};

// Reads the plan letter by letter, each letter with an optional count: 'a'
// opens that many arrays, 'o' objects, 'c' closes that many levels, 'k' picks
// the key of the members that follow (the next key without a count), 's'
// writes a string of brackets, quotes and escapes, 'n' the count as a number
// (counts stop at the largest std::uint64_t), 'i' the id of a stored note; '!'
// ends the plan and leaves open what is open. Other bytes are passed over. The
// argument object itself is the first level; at most kMostLevels more are
// opened, whatever the counts ask.
Nesting build_nesting(std::string_view plan) {
  static constexpr const char *kKeys[] = {"request", "noteId", "id",   "version", "checklistItems",
                                          "title",   "x",      "edit", "payload"};
  // Twice the bridge's 128 levels, so that the depths it refuses are reached,
  // and no more: in the sanitizer build each level costs tens of
  // microseconds, and plans of 2,000 levels took a good share of the minute
  // of fuzzing. The bridge tests keep the 100,000-level texts.
  constexpr std::size_t kMostLevels = 256;
  Nesting out;
  std::vector<bool> object;   // per open level
  std::vector<bool> occupied; // per open level: it holds a value already
  std::size_t key = 0;
  std::size_t opened = 0;
  const auto begin_value = [&] {
    if (object.empty())
      return false; // the argument object is closed: nothing may follow
    if (occupied.back())
      out.text += ',';
    occupied.back() = true;
    if (object.back())
      out.text += std::string("\"") + kKeys[key] + "\":";
    return true;
  };
  const auto open = [&](bool is_object) {
    out.text += is_object ? '{' : '[';
    object.push_back(is_object);
    occupied.push_back(false);
    out.depth = std::max(out.depth, object.size());
  };
  const auto close = [&] {
    out.text += object.back() ? '}' : ']';
    object.pop_back();
    occupied.pop_back();
  };

  open(true);
  std::size_t i = 0;
  while (i < plan.size()) {
    const char letter = plan[i++];
    std::uint64_t count = 0;
    bool counted = false;
    while (i < plan.size() && plan[i] >= '0' && plan[i] <= '9') {
      const auto digit = static_cast<std::uint64_t>(plan[i++] - '0');
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      count = count > (most - digit) / 10 ? most : count * 10 + digit;
      counted = true;
    }
    if (!counted)
      count = 1;
    switch (letter) {
    case 'a':
    case 'o':
      for (std::uint64_t n = 0; n < count && opened < kMostLevels && begin_value(); ++n, ++opened)
        open(letter == 'o');
      break;
    case 'c':
      for (std::uint64_t n = 0; n < count && !object.empty(); ++n)
        close();
      break;
    case 'k':
      key = (counted ? count : key + 1) % std::size(kKeys);
      break;
    case 's':
      if (begin_value())
        out.text += R"("[{\"}]\\\u005b{")";
      break;
    case 'n':
      if (begin_value())
        out.text += std::to_string(count);
      break;
    case 'i':
      if (begin_value())
        out.text += R"("n1")";
      break;
    case '!':
      out.whole = object.empty();
      return out;
    default:
      break;
    }
  }
  while (!object.empty())
    close();
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Harness &h = harness();
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const auto newline = input.find('\n');
  std::string name(input.substr(0, newline));
  std::string args(newline == std::string_view::npos ? std::string_view()
                                                     : input.substr(newline + 1));

  if (name.starts_with('~')) {
    const Nesting built = build_nesting(args);
    if (util::json::nesting_depth(built.text) != built.depth)
      fault("the depth counted on the text is not the " + std::to_string(built.depth) + " built",
            input);
    if (built.whole && !nlohmann::json::accept(built.text))
      fault("the plan built a text that is not JSON", input);
    name.erase(0, 1);
    args = built.text;
  }

  h.windows->reset({"note-n1"});

  struct Answer {
    bool ok;
    std::string payload;
  };
  // Set once the last copy of the reply is gone, that is once the task that
  // ran the call has ended and freed its argument text and tree. libFuzzer
  // runs an input that ends with more allocations than frees once more and
  // then scans the heap for leaks, a scan as long as about a hundred plain
  // calls; a deep tree still being freed on the worker after the answer made
  // that frequent. The wait is bounded, in case a reply is kept on.
  struct Release {
    std::promise<void> done;
    Release() = default;
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;
    ~Release() { done.set_value(); }
  };
  auto release = std::make_shared<Release>();
  const std::future<void> released = release->done.get_future();
  auto answer = std::make_shared<std::promise<Answer>>();
  auto settled = std::make_shared<std::atomic<int>>(0);
  const std::string input_copy(input);
  h.dispatcher->dispatch(
      name, std::move(args),
      [answer, settled, input_copy, release = std::move(release)](bool ok, std::string payload) {
        if (settled->fetch_add(1) != 0)
          fault("call settled twice", input_copy);
        answer->set_value({ok, std::move(payload)});
      });
  const Answer got = answer->get_future().get();
  released.wait_for(std::chrono::seconds(1));

  if (got.ok && !nlohmann::json::accept(got.payload))
    fault("answer is not JSON: " + got.payload, input);

  const Snapshot after = snapshot(*h.db);
  if (!got.ok) {
    if (refused_before_running(name, got.payload)) {
      if (after != h.baseline)
        fault("store changed by a call refused before it ran: " + got.payload, input);
      if (h.windows->calls() != 0)
        fault("windows asked by a call refused before it ran: " + got.payload, input);
    } else if (got.payload == "Note not found" && after != h.baseline) {
      fault("store changed by a call for a note that was not found", input);
    } else if (after[kQueue] != h.baseline[kQueue]) {
      fault("mutation queued by a refused call: " + got.payload, input);
    }
  }
  if (after != h.baseline) {
    lay_out_store(*h.db);
    if (snapshot(*h.db) != h.baseline)
      fault("a call changed a table that the commands only read", input);
  }
  return 0;
}
