// An enumeration named by stored text lists its members once, as an X-macro of (member, "name")
// pairs, from which both the enumeration and its `core::EnumNames` (core/enums.h) are made:
//
//   #define QZV_MY_ENUM(X) X(first, "first") X(second, "the_second")
//   namespace qzv::x { enum class MyEnum { QZV_MY_ENUM(QZV_ENUM_MEMBER) }; }
//   namespace qzv::core { QZV_ENUM_NAMES(x::MyEnum, "MyEnum", QZV_MY_ENUM) }
//   #undef QZV_MY_ENUM
#pragma once

#include <array>
#include <string_view>

#include "core/enums.h"

// The pieces of a (member, "name") list: the enumerator, the name, one count per member.
#define QZV_ENUM_MEMBER(member, name) member,
#define QZV_ENUM_NAME(member, name) name,
#define QZV_ENUM_ONE(member, name) +1
// The names of `Enum` (its members' names in declaration order) and its type's name.
#define QZV_ENUM_NAMES(Enum, typeName, LIST)                                                        \
  template <>                                                                                       \
  struct EnumNames<Enum> {                                                                          \
    static constexpr std::string_view type = typeName;                                              \
    static constexpr std::array<std::string_view, 0 LIST(QZV_ENUM_ONE)> names{LIST(QZV_ENUM_NAME)}; \
  };
