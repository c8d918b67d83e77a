/*
 * Carries either a success value or an AppError as an ordinary return value, so a failure climbs
 * the call chain by early return. Result<T> holds both sides in one variant and Result<void> holds
 * just an optional error, yet both answer ok() and error() alike, so the CHECK macros accept
 * either. The TRY macros also declare a variable in the caller's scope, and the CO forms leave a
 * coroutine with co_return. Test ok() before reading either side.
 */
#pragma once
// Result<T>: a value or an AppError. Errors are values; nothing on a command path throws.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/error.hpp"

namespace tv {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  // Lets a return statement convert in one step, such as a string literal into
  // Result<std::string>. T, AppError and Result itself are excluded so that they reach the other
  // constructors.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, AppError> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the side that is not held throws std::bad_variant_access; the operators below behave
  // the same.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  AppError& error() & { return std::get<1>(v_); }
  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : e_(std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only when ok() is false: dereferencing the empty optional is undefined, with no
  // exception as in Result<T>.
  AppError& error() & { return *e_; }
  const AppError& error() const& { return *e_; }
  AppError&& error() && { return std::move(*e_); }

 private:
  std::optional<AppError> e_;
};

using Status = Result<void>;

}  // namespace tv

#define TV_CAT_(a, b) a##b
#define TV_CAT(a, b) TV_CAT_(a, b)

// TV_TRY(auto x, expr): evaluate a Result, return its error, else bind its value.
#define TV_TRY(decl, expr)                                              \
  auto TV_CAT(tv_r_, __LINE__) = (expr);                                \
  if (!TV_CAT(tv_r_, __LINE__)) return std::move(TV_CAT(tv_r_, __LINE__)).error(); \
  decl = std::move(TV_CAT(tv_r_, __LINE__)).value()

// TV_CHECK(expr): evaluate a Result<void> (or any Result) and return its error.
#define TV_CHECK(expr)                                                  \
  do {                                                                  \
    auto tv_c_ = (expr);                                                \
    if (!tv_c_) return std::move(tv_c_).error();                        \
  } while (0)

// Coroutine forms.
#define TV_CO_TRY(decl, expr)                                           \
  auto TV_CAT(tv_r_, __LINE__) = (expr);                                \
  if (!TV_CAT(tv_r_, __LINE__)) co_return std::move(TV_CAT(tv_r_, __LINE__)).error(); \
  decl = std::move(TV_CAT(tv_r_, __LINE__)).value()

#define TV_CO_CHECK(expr)                                               \
  do {                                                                  \
    auto tv_c_ = (expr);                                                \
    if (!tv_c_) co_return std::move(tv_c_).error();                     \
  } while (0)
