#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One embedded file: its key ("/" and the path below the built interface) and
// its Brotli-compressed bytes. Nothing else is stored with it.
struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

// The interface's files compiled into the executable. Lookups decompress
// afresh each time; the table keeps no decompressed copy.
class AssetTable {
public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The decompressed bytes of `key` (exact, case-sensitive), or nothing when
  // the key is absent or its value does not decompress.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const;
  [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

private:
  [[nodiscard]] const AssetEntry *find(std::string_view key) const;

  std::vector<AssetEntry> entries_; // sorted by key
};

// Decompresses a whole Brotli stream in 4 KiB steps; nothing on a bad stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::string_view compressed);

// "%41" -> "A"; malformed escapes stay as written and byte sequences that are
// not UTF-8 become U+FFFD.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

// The content type of an embedded file, by its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

struct PageAnswer {
  std::string key; // the table entry that answered
  std::string body;
  std::string_view content_type;
};

// Answers a request path of the application's own scheme ("/a/b?query"):
// query and one trailing "/" dropped, percent-decoded, then the key itself,
// its ".html" and "/index.html" forms and last "/index.html". Nothing when all
// four miss.
[[nodiscard]] std::optional<PageAnswer> answer_page_request(const AssetTable &table,
                                                            std::string_view request_path);

} // namespace shell
