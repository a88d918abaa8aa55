#include "auth/strict_json.h"

#include "util/json_value.h"

#include <algorithm>
#include <limits>
#include <set>

namespace auth::strict_json {
namespace {

// Builds the document like nlohmann's own DOM builder, and notes the keys
// that the top-level object gives more than once (the DOM keeps only one).
class Builder : public nlohmann::json_sax<Value> {
public:
  explicit Builder(Document &doc) : doc_(doc) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t &) override { return put(Value(v)); }
  bool string(string_t &v) override { return put(Value(std::move(v))); }
  bool binary(binary_t &) override { return false; }

  bool start_object(std::size_t) override {
    Value *v = put(Value::object());
    stack_.push_back(v);
    return true;
  }
  bool key(string_t &k) override {
    if (stack_.size() == 1 && !top_keys_.insert(k).second &&
        std::ranges::find(doc_.repeated_keys, k) == doc_.repeated_keys.end())
      doc_.repeated_keys.push_back(k);
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value *v = put(Value::array());
    stack_.push_back(v);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string &,
                   const nlohmann::detail::exception &ex) override {
    error_ = ex.what();
    return false;
  }

  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }

private:
  // Places a value where the parser is and returns where it now lives.
  Value *put(Value v) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Value &parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Value &slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  Document &doc_;
  std::vector<Value *> stack_;
  std::string key_;
  std::set<std::string> top_keys_;
  std::optional<std::string> error_;
};

using util::json_value::describe;

} // namespace

util::Result<Document> parse(std::string_view text) {
  // The parser would skip a byte-order mark; only white space may precede the value.
  if (text.starts_with("\xEF\xBB\xBF"))
    return util::fail("expected value at line 1 column 1");
  Document doc;
  Builder builder(doc);
  // strict: nothing but white space may follow the value.
  const bool ok = Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok)
    return util::fail(builder.error().value_or("invalid JSON"));
  return doc;
}

RecordReader::RecordReader(const Document &doc, std::string_view record)
    : doc_(doc), record_("struct " + std::string(record)) {
  if (!doc_.value.is_object())
    fail("invalid type: " + describe(doc_.value) + ", expected " + record_);
}

const Value *RecordReader::member(std::string_view key, bool required) {
  if (error_)
    return nullptr;
  if (std::ranges::find(doc_.repeated_keys, key) != doc_.repeated_keys.end()) {
    fail("duplicate field `" + std::string(key) + "`");
    return nullptr;
  }
  const auto it = doc_.value.find(key);
  if (it == doc_.value.end()) {
    if (required)
      fail("missing field `" + std::string(key) + "`");
    return nullptr;
  }
  return &*it;
}

std::string RecordReader::required_string(std::string_view key) {
  const Value *v = member(key, true);
  if (v == nullptr)
    return {};
  if (!v->is_string()) {
    fail("invalid type: " + describe(*v) + ", expected a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_string(std::string_view key) {
  const Value *v = member(key, false);
  if (v == nullptr || v->is_null())
    return std::nullopt;
  if (!v->is_string()) {
    fail("invalid type: " + describe(*v) + ", expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::int64_t RecordReader::required_i64(std::string_view key) {
  const Value *v = member(key, true);
  if (v == nullptr)
    return 0;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail("invalid value: integer `" + std::to_string(n) + "`, expected i64");
      return 0;
    }
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer())
    return v->get<std::int64_t>();
  // Fractions and exponent forms (3600.0, 36e2) reach here as floats.
  fail("invalid type: " + describe(*v) + ", expected i64");
  return 0;
}

util::Result<void> RecordReader::finish() const {
  if (error_)
    return util::fail(*error_);
  return {};
}

void RecordReader::fail(std::string message) {
  if (!error_)
    error_ = std::move(message);
}

} // namespace auth::strict_json
