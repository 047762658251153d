// The library's failed writes (a full disk, no permission, a folder gone) as their own sentences
// wherever a screen shows a caught error through the kit's friendly error texts.
#pragma once

namespace qzv::library {

// Registers the mapper with widgets::registerErrorTextMapper; called by the composition root.
void registerStorageErrorTexts();

}  // namespace qzv::library
