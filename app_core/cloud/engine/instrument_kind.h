// The instrument a band line-up entry plays, as stored with the entry; it picks the entry's icon.
#pragma once

#include "core/enum_list.h"

namespace qzv::cloud {

#define QZV_INSTRUMENT_KIND(X)                                                                               \
  X(vocals, "vocals") X(guitar, "guitar") X(guitarElectric, "guitarElectric") X(guitarLead, "guitarLead")    \
  X(bass, "bass") X(ukulele, "ukulele") X(piano, "piano") X(synthesizer, "synthesizer") X(strings, "strings") \
  X(drums, "drums") X(flute, "flute") X(panflute, "panflute") X(saxophone, "saxophone") X(trumpet, "trumpet")  \
  X(horn, "horn") X(generic, "generic")
enum class InstrumentKind { QZV_INSTRUMENT_KIND(QZV_ENUM_MEMBER) };

}  // namespace qzv::cloud

namespace qzv::core {
QZV_ENUM_NAMES(cloud::InstrumentKind, "InstrumentKind", QZV_INSTRUMENT_KIND)
}  // namespace qzv::core
#undef QZV_INSTRUMENT_KIND
