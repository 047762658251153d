// What the problem report and the incident report read of the running program: the display and
// print settings in use and the state of synchronisation.
#pragma once

namespace qzv::core {
class Container;
}

namespace qzv::app {

void connectReportSources(core::Container& container);

}  // namespace qzv::app
