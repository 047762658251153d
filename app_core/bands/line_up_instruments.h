// The instruments a line-up entry plays, read from the free text of its role ("Gesang und Gitarre",
// "Lead-Gitarre / E-Bass"): the text split at separators and joining words, each part matched
// against keyword lists in a fixed order.
#pragma once

#include <string_view>
#include <vector>

#include "cloud/engine/instrument_kind.h"

namespace qzv::bands {

using cloud::InstrumentKind;

// `instrumentFromRoleText`: the kind of one part (trimmed, lower-cased, without white space,
// hyphens, underscores and full stops; the first keyword list it contains decides); generic when
// none matches or nothing is left.
InstrumentKind instrumentFromRoleText(std::string_view token);

// `instrumentsFromRoleText`: the kinds of the text's parts in their order, each once, generic left
// out; empty for a blank text.
std::vector<InstrumentKind> instrumentsFromRoleText(std::string_view text);

}  // namespace qzv::bands
