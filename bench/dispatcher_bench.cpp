// Dispatcher benchmark: host commands called by name through the dispatcher,
// as the page calls them, beside the store work they stand on, measured in the
// same run. Prints the median time of each and the ratio dispatcher / store.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "db/database.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "store_seed.h"
#include "timing.h"

namespace {

// The shared seeding and timing helpers.
using namespace bench;

// Runs the two sides alternately so that a change in machine load affects both,
// after untimed rounds that let every thread of the runtime's pools take a
// call once (their first calls fault in fresh memory).
std::pair<double, double> compare(int warmup, int runs, const std::function<void()> &command,
                                  const std::function<void()> &store) {
  for (int i = 0; i < warmup; ++i) {
    command();
    store();
  }
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(elapsed_ms(command));
    b.push_back(elapsed_ms(store));
  }
  return {median(a), median(b)};
}

// Calls a command by name and waits for its answer, as the page does.
std::string call(commands::Dispatcher &dispatcher, const std::string &name, std::string args) {
  std::promise<std::pair<bool, std::string>> answer;
  dispatcher.dispatch(name, std::move(args), [&answer](bool ok, std::string payload) {
    answer.set_value({ok, std::move(payload)});
  });
  auto [ok, payload] = answer.get_future().get();
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), payload.c_str());
    std::exit(1);
  }
  return payload;
}

void report(const char *name, double command_ms, double store_ms) {
  std::printf("%-40s %10.3f ms %10.3f ms %8.2fx\n", name, command_ms, store_ms,
              command_ms / store_ms);
}

} // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("norvane-dispatcher-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto opened = db::Database::open(dir / "notes.db");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().describe().c_str());
    return 1;
  }
  auto db = std::make_shared<db::Database>(std::move(*opened));
  const db::repository::NotesRepository notes(*db);
  const db::repository::MutationsRepository queue(*db);
  sqlite3 *h = db->conn()->handle();

  bench::seed_store(notes, h);

  auto runtime = std::make_shared<commands::Runtime>();
  auto state = std::make_shared<commands::StateRegistry>();
  state->manage(db);
  commands::Dispatcher dispatcher(runtime, state);
  commands::register_host_commands(dispatcher);

  std::printf("store of %d notes with %d checklist items each\n", kNotes, kItemsPerNote);
  std::printf("%-40s %13s %13s %9s\n", "operation", "dispatcher", "store", "ratio");

  std::size_t sink = 0;
  auto [list_command, list_store] = compare(
      20, 31, [&] { sink += call(dispatcher, "get_all_notes", "{}").size(); },
      [&] { sink += notes.get_all()->size(); });
  report("get_all_notes / get_all", list_command, list_store);

  // One title change per note, each its own call; the store side writes the
  // same note and queues the same kind of mutation, without the dispatcher,
  // the argument decoding, the read before and the read after.
  constexpr int kUpdates = 200;
  int round = 0;
  auto [update_command, update_store] = compare(
      1, 5,
      [&] {
        for (int i = 0; i < kUpdates; ++i)
          sink +=
              call(dispatcher, "update_note",
                   R"({"request":{"id":"note-)" + std::to_string(i) + R"(","title":"Groceries )" +
                       std::to_string(round) + R"(","version":1}})")
                  .size();
        ++round;
      },
      [&] {
        for (int i = 0; i < kUpdates; ++i) {
          auto n = note(i);
          n.title = "Groceries " + std::to_string(round);
          n.version = 2;
          (void)notes.upsert(n);
          auto m = mutation(i);
          m.id += "-r" + std::to_string(round);
          (void)queue.enqueue(m);
        }
        ++round;
      });
  report("update_note / upsert + enqueue (x200)", update_command, update_store);

  std::printf("goal: get_all_notes within 1.30x of get_all (checksum %zu)\n", sink % 7);
  runtime->shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
