#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "util/error.h"

namespace api {

// Body of POST /v1/notes, and the payload of a queued "create".
struct ApiCreateNoteRequest {
  std::optional<std::string> id{};
  std::string note_type{};
  std::string title{};
  std::string content{};
  std::string color{};
  std::optional<std::vector<ApiChecklistItem>> checklist_items{};

  bool operator==(const ApiCreateNoteRequest &) const = default;
};

// Body of PATCH /v1/notes/{id}, and the payload of a queued "update". Absent
// members are not sent, so the service leaves those properties alone.
struct ApiUpdateNoteRequest {
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<std::string> color{};
  std::optional<bool> pinned{};
  std::optional<bool> archived{};
  // Three states: absent (not part of the change), null (not deleted), a time.
  std::optional<std::optional<std::string>> deleted_at{};
  std::int32_t version = 0;
  std::optional<std::vector<ApiChecklistItem>> checklist_items{};

  bool operator==(const ApiUpdateNoteRequest &) const = default;
};

// Compact JSON in member order; "id" is written as null when absent.
[[nodiscard]] std::string to_json(const ApiCreateNoteRequest &request);
// Compact JSON in member order, absent members left out.
[[nodiscard]] std::string to_json(const ApiUpdateNoteRequest &request);

// Readers of a stored payload, by the strict record rules: exactly one JSON
// value (an object, or an array of the members in member order), then only
// white space. A failure's message is the reader's own, e.g. "missing field
// `version` at line 1 column 2"; callers add no context to it.
[[nodiscard]] util::Result<ApiCreateNoteRequest> read_create_request(std::string_view payload);
[[nodiscard]] util::Result<ApiUpdateNoteRequest> read_update_request(std::string_view payload);

} // namespace api
