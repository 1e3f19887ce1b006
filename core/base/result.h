// Errors as values. Everything in the core that can fail returns `Result<T>`: either a value or an
// `Error` carrying one user-readable message. Exceptions from third-party code are caught at the
// edge where they are thrown and turned into an `Error` there.
//
// Propagation: `VELTRIN_TRY(expr)` inside a function returning `Result<U>`, and
// `VELTRIN_CO_TRY(expr)` inside a coroutine returning `awaitable<Result<U>>`. Both evaluate to the
// value on success and return the error otherwise.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace veltrin {

// What kind of failure an error is, for callers that act differently on some of them (the outbox
// never repeats an unconfirmed write; a request wrapper passes time-outs on at once). Most errors
// are `kGeneral` and carry only their message.
enum class ErrorKind {
  kGeneral,
  kTimeout,            // a time limit expired ("TimeoutError")
  kCancelled,          // the caller cancelled the work
  kUnconfirmedWrite,   // a write may or may not have happened at the other side and was not repeated
  kApi,                // a remote service answered with a non-success status: `status` and `body` are set
  kAccountChanged,     // the account the work started for is no longer the bound one
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneral, int status = 0, std::string body = {})
      : message_(std::move(message)), kind_(kind), status_(status), body_(std::move(body)) {}
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The HTTP status of an API error, else 0.
  int status() const { return status_; }
  // The answer's body text of an API error (JSON text when it was JSON), else empty.
  const std::string& body() const { return body_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kGeneral;
  int status_ = 0;
  std::string body_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Asio's co_spawn needs a default-constructible result; an empty Result is a failure.
  Result() : state_(std::in_place_index<1>, Error("no result")) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  // REQUIRES: !ok().
  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  const Error& error() const& {
    assert(!ok());
    return error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(error_);
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

}  // namespace veltrin

// GNU statement expressions: the build enables GNU extensions for exactly this.
#define VELTRIN_TRY(expr)                            \
  ({                                                 \
    auto veltrin_try_result_ = (expr);               \
    if (!veltrin_try_result_.ok()) {                 \
      return std::move(veltrin_try_result_).error(); \
    }                                                \
    std::move(veltrin_try_result_).value();          \
  })

#define VELTRIN_CO_TRY(expr)                            \
  ({                                                    \
    auto veltrin_try_result_ = (expr);                  \
    if (!veltrin_try_result_.ok()) {                    \
      co_return std::move(veltrin_try_result_).error(); \
    }                                                   \
    std::move(veltrin_try_result_).value();             \
  })
