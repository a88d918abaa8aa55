#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace util {

// What a caller may need to tell apart without reading words in a message.
enum class ErrorKind {
  general,
  // The notes service refused a change because the note's version there has
  // moved on (its 409 reply).
  version_conflict,
  // The notes service has no such note (its 404 reply).
  not_found,
  // A change could not be taken off the local queue of changes to send, or
  // its failed attempt not recorded there.
  queue_write,
  // A reply went past the size limit of its kind; nothing of it was kept.
  reply_too_large,
};

// An error value: a message and the chain of causes beneath it. Each layer
// adds a short context naming the step that failed.
class Error {
public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The outermost message, which is what a host command hands to the page.
  [[nodiscard]] const std::string &message() const { return message_; }
  [[nodiscard]] const Error *cause() const { return cause_.get(); }

  // The kind belongs to this error only: a context wrapped around it is
  // general again, since the outer layer may have handled it.
  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // Wraps this error under a new outer message.
  [[nodiscard]] Error context(std::string outer) const & { return Error(std::move(outer), *this); }
  [[nodiscard]] Error context(std::string outer) && {
    return Error(std::move(outer), std::move(*this));
  }

  // Every message from the outermost to the root cause.
  [[nodiscard]] std::vector<std::string> chain() const;
  // "outer: cause: root cause", for logs.
  [[nodiscard]] std::string describe() const;
  // The outermost message, then each cause on a line of its own beneath it
  // ("  caused by: ..."), for an error that ends the process.
  [[nodiscard]] std::string with_causes_beneath() const;

private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::general;
};

template <typename T> using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Passes a success through and wraps an error under `outer`.
template <typename T> [[nodiscard]] Result<T> with_context(Result<T> result, std::string outer) {
  if (!result)
    return std::unexpected(std::move(result).error().context(std::move(outer)));
  return result;
}

} // namespace util

// Unwraps a Result or returns its error from the enclosing function.
#define TRY(expr)                                                                                  \
  ({                                                                                               \
    auto &&try_result_ = (expr);                                                                   \
    if (!try_result_.has_value())                                                                  \
      return std::unexpected<::util::Error>(std::move(try_result_).error());                       \
    std::move(try_result_).value();                                                                \
  })

// Like TRY, but wraps the error under `outer` first.
#define TRY_CTX(expr, outer)                                                                       \
  ({                                                                                               \
    auto &&try_result_ = (expr);                                                                   \
    if (!try_result_.has_value())                                                                  \
      return std::unexpected<::util::Error>(std::move(try_result_).error().context(outer));        \
    std::move(try_result_).value();                                                                \
  })
