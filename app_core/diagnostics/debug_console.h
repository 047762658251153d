// Standard output of the process, as the debug console: debug events are printed here, and the
// support session store reports its own failures here (never into the log it writes). Tests put
// a recording console into the container.
#pragma once

#include <memory>
#include <string_view>

namespace qzv::core {
class Container;
}

namespace qzv::diagnostics {

class DebugConsole {
 public:
  virtual ~DebugConsole() = default;
  // Writes `text` and a new line.
  virtual void printLine(std::string_view text);
  static std::shared_ptr<DebugConsole> create(core::Container&) { return std::make_shared<DebugConsole>(); }
};

// The container's console; writing never throws.
void debugPrint(std::string_view text) noexcept;

}  // namespace qzv::diagnostics
