// The display's wake lock: an idle inhibit of the desktop session through the application object,
// for the application's window. Failures are ignored (the display may then sleep).
#pragma once

namespace qzv::shell {

void setKeepScreenAwake(bool on);

}  // namespace qzv::shell
