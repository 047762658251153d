// One mechanism for the closed choices of the application: each enumeration names its members
// once, in declaration order, and every subsystem reads names, indexes, text forms and wire names
// through the functions below.
//
//   template <> struct core::EnumNames<MyEnum> {
//     static constexpr std::string_view type = "MyEnum";
//     static constexpr std::array<std::string_view, 2> names{"first", "second"};
//     // optional: the names written to peers and stored documents where they differ
//     static constexpr std::array<std::optional<std::string_view>, 2> wire{"first", "the_second"};
//   };
//
// `enumName(member)` gives the member's name ("debounced"), `enumIndex` its position,
// `enumTextForm` the text used in logs and debug texts ("AutosaveMode.debounced"),
// `enumFromName<E>(text)` the first member whose name equals the text exactly (case included),
// `enumFromNameOr(text, fallback)` the same with the owner's default, `enumWireName` and
// `enumFromWireName` the names on the wire (the member name where no wire name is declared; a
// member declared without one, such as an undecided state, has none and is written as null).
// Header only, so that any folder can name a member without linking anything.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::core {

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires {
  EnumNames<E>::type;
  EnumNames<E>::names;
};

template <class E>
concept WireNamedEnum = NamedEnum<E> && requires { EnumNames<E>::wire; };

template <NamedEnum E>
constexpr std::size_t enumCount() {
  return EnumNames<E>::names.size();
}

template <NamedEnum E>
constexpr std::size_t enumIndex(E member) {
  return static_cast<std::size_t>(member);
}

template <NamedEnum E>
constexpr std::string_view enumName(E member) {
  return EnumNames<E>::names[static_cast<std::size_t>(member)];
}

// Every member in declaration order.
template <NamedEnum E>
constexpr std::array<E, EnumNames<E>::names.size()> enumMembers() {
  std::array<E, EnumNames<E>::names.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
  return out;
}

template <NamedEnum E>
constexpr std::optional<E> enumFromIndex(long long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= enumCount<E>()) return std::nullopt;
  return static_cast<E>(index);
}

template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <NamedEnum E>
constexpr E enumFromNameOr(std::string_view name, E fallback) {
  return enumFromName<E>(name).value_or(fallback);
}

template <NamedEnum E>
std::string enumTextForm(E member) {
  std::string out(EnumNames<E>::type);
  out += '.';
  out += enumName(member);
  return out;
}

template <NamedEnum E>
constexpr std::optional<std::string_view> enumWireName(E member) {
  if constexpr (WireNamedEnum<E>) {
    return EnumNames<E>::wire[static_cast<std::size_t>(member)];
  } else {
    return enumName(member);
  }
}

template <NamedEnum E>
constexpr std::optional<E> enumFromWireName(std::string_view wire) {
  for (E member : enumMembers<E>()) {
    if (auto w = enumWireName(member); w && *w == wire) return member;
  }
  return std::nullopt;
}

}  // namespace qzv::core
