// One SQL value as SQLite stores it: NULL, a 64-bit integer, a double, a text or a blob.
//
// Statements bind these and result rows hold them; the typed records of the tables turn into and
// out of them through their column maps and row mappings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qzv::database {

using Blob = std::vector<std::uint8_t>;

class SqlValue {
 public:
  enum class Type { null, integer, real, text, blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::int64_t v) : v_(v) {}
  SqlValue(int v) : v_(static_cast<std::int64_t>(v)) {}
  SqlValue(double v) : v_(v) {}
  SqlValue(std::string v) : v_(std::move(v)) {}
  SqlValue(std::string_view v) : v_(std::string(v)) {}
  SqlValue(const char* v) : v_(std::string(v)) {}
  SqlValue(Blob v) : v_(std::move(v)) {}
  // Booleans are stored as 1 and 0.
  static SqlValue ofBool(bool b) { return SqlValue(static_cast<std::int64_t>(b ? 1 : 0)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return v_.index() == 0; }
  bool isInteger() const { return type() == Type::integer; }
  bool isReal() const { return type() == Type::real; }
  bool isText() const { return type() == Type::text; }
  bool isBlob() const { return type() == Type::blob; }

  // The held value; calling the accessor of another type is a programming error (std::bad_variant_access).
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  const Blob& blob() const { return std::get<Blob>(v_); }
  // Moves the held text out, leaving an empty text.
  std::string takeText() { return std::move(std::get<std::string>(v_)); }

  // SQL-like text for logs and text forms: NULL, 42, 1.5, 'it''s', x'00ff'.
  std::string toString() const;

  // Exact equality of type and value (a real NaN equals nothing, 0.0 equals -0.0).
  friend bool operator==(const SqlValue& a, const SqlValue& b);

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

}  // namespace qzv::database
