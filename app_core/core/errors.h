// Text forms of records and errors, and the exception types of the runtime.
//
// Outcome records and typed exceptions print as their type name followed by their fields in
// parentheses: "DbRecoveryOutcome(recovered: true, backupPath: null)". `TextForm` builds that text;
// `toText` gives the text of one value in the same style (strings as they are, absent values as
// "null", doubles always with a fraction or exponent, lists in brackets, maps in braces).
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qzv::core {

std::string doubleToText(double v);

inline std::string toText(std::string_view v) { return std::string(v); }
inline std::string toText(const std::string& v) { return v; }
inline std::string toText(const char* v) { return v ? std::string(v) : std::string("null"); }
inline std::string toText(std::nullptr_t) { return "null"; }
inline std::string toText(bool v) { return v ? "true" : "false"; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string toText(T v) {
  return std::to_string(v);
}
template <class T>
  requires std::is_floating_point_v<T>
std::string toText(T v) {
  return doubleToText(static_cast<double>(v));
}
// Records and enumerations that give their own text form.
template <class T>
  requires requires(const T& t) {
    { t.toString() } -> std::convertible_to<std::string>;
  }
std::string toText(const T& v) {
  return v.toString();
}
template <class T>
std::string toText(const std::optional<T>& v);
template <class T>
std::string toText(const std::vector<T>& v);
template <class K, class V>
std::string toText(const std::map<K, V>& m);

template <class T>
std::string toText(const std::optional<T>& v) {
  return v ? toText(*v) : std::string("null");
}
template <class T>
std::string toText(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += toText(v[i]);
  }
  return out + "]";
}
template <class K, class V>
std::string toText(const std::map<K, V>& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += toText(k) + ": " + toText(v);
  }
  return out + "}";
}

// Builds "TypeName(field: value, ...)".
class TextForm {
 public:
  explicit TextForm(std::string_view type) : text_(type) { text_ += '('; }
  template <class V>
  TextForm& field(std::string_view name, const V& value) {
    if (count_++) text_ += ", ";
    text_ += name;
    text_ += ": ";
    text_ += toText(value);
    return *this;
  }
  std::string str() const { return text_ + ')'; }
  operator std::string() const { return str(); }

 private:
  std::string text_;
  int count_ = 0;
};

// Base of the project's exceptions: what() is the error's text form.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string toString() const { return what(); }
};

// An operation called in a state that does not allow it. Prints as "Bad state: <message>".
class StateError : public Exception {
 public:
  explicit StateError(const std::string& message) : Exception("Bad state: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A wait that ran out of time (`withTimeout`). Prints as
// "TimeoutException after 0:00:05.000000: Future not completed".
class TimeoutException : public Exception {
 public:
  explicit TimeoutException(std::chrono::milliseconds after, const std::string& message = "Future not completed");
  std::chrono::milliseconds after() const { return after_; }

 private:
  std::chrono::milliseconds after_;
};

// The end of a chain that was cancelled (its owner went away, or what it waited for was
// abandoned), seen only by code that asked to be told (`runUntilComplete`, `shield`).
class TaskCancelled : public Exception {
 public:
  TaskCancelled() : Exception("TaskCancelled") {}
};

// A failed GLib/GIO call: the GError's domain, code and message.
class GioError : public Exception {
 public:
  GioError(std::string domain, int code, std::string message);
  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string domain_;
  int code_;
  std::string message_;
};

// "h:mm:ss.micro", the way durations print in texts and logs.
std::string durationText(std::chrono::microseconds d);

// The text of any caught error: what() for standard exceptions, else "Unknown error".
std::string errorText(const std::exception_ptr& e);

// True for a text that reads like a program's error rather than a sentence for people: a word
// ending in "Exception" or "Error" followed by optional blanks and "(" or ":", or a text beginning
// with "Bad state:" or "Instance of ". The error texts shown to users and the account's error
// classification both ask it.
bool looksLikeTechnicalError(std::string_view text);

}  // namespace qzv::core
