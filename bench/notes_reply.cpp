// The host's own share of a get_all_notes call, without the page bridge: the
// command dispatched as the application dispatches it (store read and JSON
// writing, on the same runtime) until its reply text is ready. Prints its
// median over the runs, and beside it that of the store's get_all of the same
// notes into records, as "name value" lines that bench/bridge.mjs reads;
// writes the reply text to <reply file> so that the page can parse the very
// same text.
//   notes_reply <xdg-data-home> <reply file> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "commands/runtime.h"
#include "commands/state_registry.h"
#include "db/database.h"
#include "db/repository/notes_repository.h"
#include "timing.h"

namespace {

constexpr const char *kIdentifier = "com.kovrelteam.norvane-notes";

using bench::elapsed_ms;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: notes_reply <xdg-data-home> <reply file> [runs]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  auto opened = db::Database::open(std::filesystem::path(argv[1]) / kIdentifier / "notes.db");
  if (!opened) {
    std::fprintf(stderr, "notes_reply: %s\n", opened.error().describe().c_str());
    return 1;
  }
  auto database = std::make_shared<db::Database>(std::move(*opened));
  auto runtime = std::make_shared<commands::Runtime>();
  auto state = std::make_shared<commands::StateRegistry>();
  state->manage(database);
  commands::Dispatcher dispatcher(runtime, state);
  commands::register_host_commands(dispatcher);

  std::string reply;
  auto dispatch = [&] {
    std::promise<std::pair<bool, std::string>> settled;
    auto answer = settled.get_future();
    dispatcher.dispatch("get_all_notes", "{}", [&settled](bool ok, std::string payload) {
      settled.set_value({ok, std::move(payload)});
    });
    auto [ok, payload] = answer.get();
    if (!ok) {
      std::fprintf(stderr, "notes_reply: get_all_notes failed: %s\n", payload.c_str());
      std::exit(1);
    }
    reply = std::move(payload);
  };

  // One call unmeasured, as the library's first load follows the start.
  dispatch();
  std::vector<double> whole, read;
  std::size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    whole.push_back(elapsed_ms(dispatch));
    read.push_back(
        elapsed_ms([&] { sink += db::repository::NotesRepository(*database).get_all()->size(); }));
  }
  std::ofstream(argv[2], std::ios::binary) << reply;
  std::printf("host_get_all_notes %.3f\n", median(whole));
  std::printf("store_read %.3f\n", median(read));
  std::printf("reply_bytes %zu\n", reply.size());
  return sink == 0 ? 1 : 0;
}
