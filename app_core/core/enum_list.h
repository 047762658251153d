// An enumeration named by stored text lists its members once, as an X-macro of (member, "name")
// pairs, from which both the enumeration and its `core::EnumNames` (core/enums.h) are made:
//
//   #define QZV_MY_ENUM(X) X(first, "first") X(second, "the_second")
//   namespace qzv::x { enum class MyEnum { QZV_MY_ENUM(QZV_ENUM_MEMBER) }; }
//   namespace qzv::core { QZV_ENUM_NAMES(x::MyEnum, "MyEnum", QZV_MY_ENUM) }
//   #undef QZV_MY_ENUM
//
// With wire names: X(first, "first", "first") X(second, "second", "the_second") and
// QZV_ENUM_WIRE_NAMES in place of QZV_ENUM_NAMES.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/enums.h"

// The pieces of a (member, "name") list: the enumerator, the name, one count per member. A list
// of (member, "name", wire) triples also gives each member its name on the wire ("text", or
// std::nullopt for a member that has none).
#define QZV_ENUM_MEMBER(member, name, ...) member,
#define QZV_ENUM_NAME(member, name, ...) name,
#define QZV_ENUM_ONE(member, name, ...) +1
#define QZV_ENUM_WIRE(member, name, wire) wire,
// The names of `Enum` (its members' names in declaration order) and its type's name.
#define QZV_ENUM_NAMES(Enum, typeName, LIST)                                                        \
  template <>                                                                                       \
  struct EnumNames<Enum> {                                                                          \
    static constexpr std::string_view type = typeName;                                              \
    static constexpr std::array<std::string_view, 0 LIST(QZV_ENUM_ONE)> names{LIST(QZV_ENUM_NAME)}; \
  };
// The same with the names on the wire, from a list of triples.
#define QZV_ENUM_WIRE_NAMES(Enum, typeName, LIST)                                                         \
  template <>                                                                                             \
  struct EnumNames<Enum> {                                                                                \
    static constexpr std::string_view type = typeName;                                                    \
    static constexpr std::array<std::string_view, 0 LIST(QZV_ENUM_ONE)> names{LIST(QZV_ENUM_NAME)};       \
    static constexpr std::array<std::optional<std::string_view>, 0 LIST(QZV_ENUM_ONE)> wire{LIST(QZV_ENUM_WIRE)}; \
  };
