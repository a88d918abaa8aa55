// Writes notes straight into the notes.db of an XDG data folder, through the
// store library, so that the schema is the application's own. A third of the
// notes are checklists, the rest text notes; titles and contents are made from
// word lists, the same for the same count, so that a search has varied text to
// work through. The checklists take four forms in turn, so that the library
// draws cards of one type and title that differ in height: five items, five
// whose first two are still empty (as a new item is until the user types),
// three, and five whose first holds one long word (an address).
//   seed_notes <xdg-data-home> <count>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/repository/notes_repository.h"
#include "util/clock.h"

namespace {

constexpr const char *kIdentifier = "com.kovrelteam.norvane-notes";
constexpr int kChecklistForms = 4;

constexpr const char *kTopics[] = {
    "Groceries", "Meeting", "Ideas",   "Travel",   "Reading", "Garden",  "Recipes",
    "Budget",    "Workout", "Project", "Birthday", "Car",     "Holiday", "Books",
    "Movies",    "Errands", "Kitchen", "Office",   "Weekend", "Lecture", "Podcast",
    "Moving",    "Packing", "Bills",   "Doctor",   "School",  "Music",   "Camping"};
constexpr const char *kQualifiers[] = {
    "for Monday", "next week",  "in March", "to check",  "with Anna", "at home", "for the team",
    "draft",      "before May", "ideas",    "follow-up", "plan",      "summary", "notes"};
constexpr const char *kWords[] = {
    "call",   "buy",     "bring",   "remember", "window",  "coffee", "paper",   "garden",
    "ticket", "station", "market",  "letter",   "orange",  "bread",  "laptop",  "charger",
    "train",  "meeting", "invoice", "review",   "draft",   "lamp",   "blanket", "jacket",
    "river",  "bridge",  "museum",  "library",  "kettle",  "butter", "cheese",  "apples",
    "report", "slides",  "budget",  "printer",  "station", "garage", "plants",  "water",
    "friday", "sunday",  "evening", "morning",  "early",   "later",  "quickly", "slowly"};
constexpr const char *kColors[] = {"sand", "sky", "mint", "coral", "lavender", "orange"};

// The items of the checklist of the given form: how many, and their texts.
int item_count(int form) { return form == 2 ? 3 : 5; }

std::string item_text(int form, int position, std::string words) {
  if (form == 1 && position < 2)
    return "";
  if (form == 3 && position == 0)
    return "https://files.example.com/shared/" + std::string(60, 'x') + "/agenda.pdf";
  return words;
}

template <std::size_t N> const char *pick(const char *const (&list)[N], unsigned value) {
  return list[value % N];
}

// A small fixed generator: the same count always gives the same notes.
struct Generator {
  unsigned state;
  unsigned next() {
    state = state * 1'103'515'245u + 12'345u;
    return (state >> 8) & 0xffffffu;
  }
};

std::string sentence(Generator &gen, int words) {
  std::string out;
  for (int w = 0; w < words; ++w) {
    if (w > 0)
      out += ' ';
    out += pick(kWords, gen.next());
  }
  if (!out.empty())
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + '.';
}

// A version 4 form id made from the note's number, unique and stable.
std::string note_id(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "5eed0000-0000-4000-8000-%012d", i);
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seed_notes <xdg-data-home> <count>\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  if (count < 0) {
    std::fprintf(stderr, "seed_notes: the count must not be negative\n");
    return 2;
  }
  const std::filesystem::path path = std::filesystem::path(argv[1]) / kIdentifier / "notes.db";
  auto opened = db::Database::open(path);
  if (!opened) {
    std::fprintf(stderr, "seed_notes: %s\n", opened.error().describe().c_str());
    return 1;
  }
  db::Database database = std::move(*opened);
  db::repository::NotesRepository notes(database);
  sqlite3 *handle = database.conn()->handle();

  // Newest first is the first note; each older one a minute before it.
  const auto newest = std::chrono::system_clock::now();
  Generator gen{static_cast<unsigned>(count) * 7919u + 1u};
  sqlite3_stmt *insert_item = nullptr;
  if (sqlite3_prepare_v2(handle,
                         "INSERT INTO checklist_items (id, note_id, text, completed, position) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &insert_item, nullptr) != SQLITE_OK ||
      sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "seed_notes: %s\n", sqlite3_errmsg(handle));
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    const bool checklist = i % 3 == 0;
    db::models::Note note;
    note.id = note_id(i);
    note.note_type = checklist ? "checklist" : "text";
    note.title = std::string(pick(kTopics, gen.next())) + " " + pick(kQualifiers, gen.next()) +
                 " " + std::to_string(i + 1);
    note.content =
        checklist ? "" : sentence(gen, 6) + " " + sentence(gen, 9) + " " + sentence(gen, 5);
    note.color = pick(kColors, gen.next());
    note.version = 1;
    note.sync_state = "pending";
    const std::string at = util::clock::format_rfc3339(
        std::chrono::time_point_cast<std::chrono::milliseconds>(newest - std::chrono::minutes(i)));
    note.created_at = at;
    note.updated_at = at;
    if (auto written = notes.upsert(note); !written) {
      std::fprintf(stderr, "seed_notes: %s\n", written.error().describe().c_str());
      return 1;
    }
    if (!checklist)
      continue;
    // The repository's item write opens a transaction of its own, which
    // cannot nest in this one: the same insert, by hand.
    const int form = (i / 3) % kChecklistForms;
    for (int p = 0; p < item_count(form); ++p) {
      const std::string id = note.id + "-item-" + std::to_string(p);
      const std::string text = item_text(form, p, sentence(gen, 3));
      sqlite3_bind_text(insert_item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_item, 2, note.id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_item, 3, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert_item, 4, gen.next() % 3 == 0 ? 1 : 0);
      sqlite3_bind_int(insert_item, 5, p);
      const int stepped = sqlite3_step(insert_item);
      sqlite3_reset(insert_item);
      if (stepped != SQLITE_DONE) {
        std::fprintf(stderr, "seed_notes: %s\n", sqlite3_errmsg(handle));
        return 1;
      }
    }
  }
  sqlite3_finalize(insert_item);
  if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "seed_notes: %s\n", sqlite3_errmsg(handle));
    return 1;
  }
  std::printf("seed_notes: %d notes (%d checklists) in %s\n", count, (count + 2) / 3,
              path.string().c_str());
  return 0;
}
