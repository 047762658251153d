// The generated patterns of one area of messages, as the data files define them and the catalog
// reads them. Kept apart from message_area.h so the data files compile with nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace qzv::l10n {

// The 24 locales and the pseudo-locale, in the order of their tables.
inline constexpr std::size_t kLocaleTableSize = 25;

namespace detail {

// Per locale a table indexed by the message's place in its area, or none when the locale has no
// texts of this area; an absent pattern (no data) shows the parent's.
struct AreaData {
  std::string_view name;
  std::size_t size;
  const std::string_view* locales[kLocaleTableSize];
};

}  // namespace detail
}  // namespace qzv::l10n
