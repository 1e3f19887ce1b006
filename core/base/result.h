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

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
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
