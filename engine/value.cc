// The values that travel over method channels: null, bool, 32- and 64-bit integers, double, UTF-8
// string, typed arrays, lists and maps whose keys may be any value.
#include "engine/value.h"

#include <stdexcept>

namespace qzv::engine {

ValueMap::ValueMap(std::initializer_list<std::pair<Value, Value>> entries) {
  for (const auto& [k, v] : entries) set(k, v);
}

void ValueMap::set(Value key, Value value) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      values_[i] = std::move(value);
      return;
    }
  }
  append(std::move(key), std::move(value));
}

void ValueMap::append(Value key, Value value) {
  keys_.push_back(std::move(key));
  values_.push_back(std::move(value));
}

const Value* ValueMap::find(const Value& key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &values_[i];
  }
  return nullptr;
}

const Value* ValueMap::find(const char* key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const auto* s = keys_[i].getIf<std::string>();
    if (s && *s == key) return &values_[i];
  }
  return nullptr;
}

bool ValueMap::operator==(const ValueMap& other) const { return keys_ == other.keys_ && values_ == other.values_; }

bool Value::operator==(const Value& other) const { return storage_ == other.storage_; }

std::int64_t Value::asInt() const {
  if (const auto* v = std::get_if<std::int32_t>(&storage_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&storage_)) return *v;
  throwTypeMismatch("int");
}

double Value::asDouble() const {
  if (const auto* v = std::get_if<double>(&storage_)) return *v;
  if (const auto* v = std::get_if<std::int32_t>(&storage_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*v);
  throwTypeMismatch("double");
}

const Value* Value::find(const char* key) const {
  const auto* map = std::get_if<ValueMap>(&storage_);
  return map ? map->find(key) : nullptr;
}

const char* Value::typeNameOf(const Storage& s) {
  static constexpr const char* kNames[] = {"null",        "bool",         "int32",        "int64", "double",
                                           "string",      "uint8 list",   "int32 list",   "int64 list",
                                           "float32 list", "float64 list", "list",         "map"};
  static_assert(std::size(kNames) == std::variant_size_v<Storage>);
  return kNames[s.index()];
}

void Value::throwTypeMismatch(const char* wanted) const {
  throw std::invalid_argument(std::string("expected a value of type ") + wanted + ", got " + typeName());
}

}  // namespace qzv::engine
