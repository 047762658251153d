// The instrument a band line-up entry plays, as stored with the entry; it picks the entry's icon.
#pragma once

#include <array>
#include <string_view>

#include "core/enums.h"

namespace qzv::cloud {

enum class InstrumentKind {
  vocals,
  guitar,
  guitarElectric,
  guitarLead,
  bass,
  ukulele,
  piano,
  synthesizer,
  strings,
  drums,
  flute,
  panflute,
  saxophone,
  trumpet,
  horn,
  generic,
};

}  // namespace qzv::cloud

template <>
struct qzv::core::EnumNames<qzv::cloud::InstrumentKind> {
  static constexpr std::string_view type = "InstrumentKind";
  static constexpr std::array<std::string_view, 16> names{
      "vocals", "guitar",  "guitarElectric", "guitarLead", "bass",      "ukulele",   "piano",   "synthesizer",
      "strings", "drums", "flute",          "panflute",   "saxophone", "trumpet",   "horn",    "generic"};
};
