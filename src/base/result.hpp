#pragma once
// The one result type: a value or a short lowercase error text ("bad url",
// "too many chart windows"). Failures are values, never exceptions.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: a value converts
  Result(Error e) : v_(std::move(e)) {}      // NOLINT: so does an error

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  std::optional<T> maybe() const { return ok() ? std::optional<T>(value()) : std::nullopt; }
  // "" when there is a value.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(v_).message;
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
