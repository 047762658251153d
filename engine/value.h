// The values that travel over method channels: null, bool, 32- and 64-bit integers, double,
// UTF-8 string, typed arrays, lists and maps whose keys may be any value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qzv::engine {

class Value;

using ValueList = std::vector<Value>;

// A map keeps its entries in the order they were added (the order they travel in); keys are
// compared by value.
class ValueMap {
 public:
  // One entry as a pair of references: `for (const auto& [key, value] : map.entries())`.
  using Entry = std::pair<const Value&, const Value&>;

  class Entries {
   public:
    class Iterator {
     public:
      Iterator(const ValueMap* map, std::size_t i) : map_(map), i_(i) {}
      Entry operator*() const;
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator!=(const Iterator& o) const { return i_ != o.i_; }

     private:
      const ValueMap* map_;
      std::size_t i_;
    };
    explicit Entries(const ValueMap* map) : map_(map) {}
    Iterator begin() const { return Iterator(map_, 0); }
    Iterator end() const;

   private:
    const ValueMap* map_;
  };

  ValueMap() = default;
  ValueMap(std::initializer_list<std::pair<Value, Value>> entries);

  // Replaces the value of an equal key, or appends the entry.
  void set(Value key, Value value);
  // The value under `key`, or null when there is none.
  const Value* find(const Value& key) const;
  const Value* find(const char* key) const;

  // The entries in order. Keys and values are kept side by side (a pair of Values cannot be
  // declared before Value is complete).
  Entries entries() const { return Entries(this); }
  const std::vector<Value>& keys() const { return keys_; }
  const std::vector<Value>& values() const { return values_; }
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  // Appends without looking for an equal key (decoding keeps what the sender sent).
  void append(Value key, Value value);

  bool operator==(const ValueMap& other) const;

 private:
  std::vector<Value> keys_;
  std::vector<Value> values_;
};

class Value {
 public:
  using Null = std::monostate;
  using Bytes = std::vector<std::uint8_t>;
  using Int32List = std::vector<std::int32_t>;
  using Int64List = std::vector<std::int64_t>;
  using Float32List = std::vector<float>;
  using Float64List = std::vector<double>;
  using Storage = std::variant<Null, bool, std::int32_t, std::int64_t, double, std::string, Bytes, Int32List,
                               Int64List, Float32List, Float64List, ValueList, ValueMap>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : storage_(v) {}
  Value(std::int32_t v) : storage_(v) {}
  Value(std::int64_t v) : storage_(v) {}
  Value(double v) : storage_(v) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(Bytes v) : storage_(std::move(v)) {}
  Value(Int32List v) : storage_(std::move(v)) {}
  Value(Int64List v) : storage_(std::move(v)) {}
  Value(Float32List v) : storage_(std::move(v)) {}
  Value(Float64List v) : storage_(std::move(v)) {}
  Value(ValueList v) : storage_(std::move(v)) {}
  Value(ValueMap v) : storage_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<Null>(storage_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  // The value as T; throws std::invalid_argument naming both types when it holds another type.
  template <class T>
  const T& get() const {
    if (const T* v = std::get_if<T>(&storage_)) return *v;
    throwTypeMismatch(typeNameOf(Storage(T{})));
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }

  // Either integer width as 64 bits; throws when the value is not an integer.
  std::int64_t asInt() const;
  // A double, or an integer widened to double; throws otherwise.
  double asDouble() const;
  // Map lookup by key; null when this is not a map or has no such key.
  const Value* find(const char* key) const;

  const Storage& storage() const { return storage_; }
  // "null", "bool", "int32", ... for messages.
  const char* typeName() const { return typeNameOf(storage_); }

  bool operator==(const Value& other) const;

 private:
  static const char* typeNameOf(const Storage& s);
  [[noreturn]] void throwTypeMismatch(const char* wanted) const;

  Storage storage_;
};

inline ValueMap::Entry ValueMap::Entries::Iterator::operator*() const {
  return Entry(map_->keys_[i_], map_->values_[i_]);
}
inline ValueMap::Entries::Iterator ValueMap::Entries::end() const { return Iterator(map_, map_->keys_.size()); }
inline std::size_t ValueMap::size() const { return keys_.size(); }
inline bool ValueMap::empty() const { return keys_.empty(); }
inline void ValueMap::reserve(std::size_t n) {
  keys_.reserve(n);
  values_.reserve(n);
}

}  // namespace qzv::engine
