// `Value<T>`: one slot of an insert/update value set. A slot is absent (the write leaves the
// column alone: its default on an insert, the stored value on an update), present with a value,
// or present with null (the write stores NULL; a NOT NULL column refuses it in the value check).
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/errors.h"

namespace qzv::database {

template <class T>
class Value {
 public:
  // Absent.
  Value() = default;
  // Present with a value. A fraction never silently becomes a whole number.
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Value>) &&
             (!(std::is_floating_point_v<std::remove_cvref_t<U>> && std::is_integral_v<T>)) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  Value(U&& value) : present_(true), value_(std::forward<U>(value)) {}
  // Present with null.
  Value(std::nullopt_t) : present_(true) {}
  // Present with the optional's value, or with null when it is empty.
  Value(std::optional<T> value) : present_(true), value_(std::move(value)) {}

  static Value absent() { return Value(); }
  static Value null() { return Value(std::nullopt); }

  bool present() const { return present_; }
  bool isNull() const { return present_ && !value_; }
  // The present value; null and absent give none.
  const std::optional<T>& value() const { return value_; }

  // "Value(x)", "Value(null)" or "Value.absent()".
  std::string toString() const {
    if (!present_) return "Value.absent()";
    return "Value(" + core::toText(value_) + ")";
  }

  bool operator==(const Value&) const = default;

 private:
  bool present_ = false;
  std::optional<T> value_;
};

}  // namespace qzv::database
