// The start-up and quit registries: ordered, with unique keys and names.
#include "core/lifecycle_steps.h"

#include <algorithm>
#include <stdexcept>

namespace qzv::core {

namespace {

// Each registry stays sorted while it is filled, because insertInOrder finds the place for every
// new step, so inOrder hands out the vector as it stands. Detached and session-end reactions carry
// no key and keep the order they were added in.
template <class Step>
void insertInOrder(std::vector<Step>& steps, Step step, const char* what) {
  // Checked before anything is inserted, so a clash leaves the list unchanged.
  for (const auto& s : steps) {
    if (s.order == step.order || s.name == step.name) {
      throw std::logic_error(std::string(what) + " '" + step.name + "' clashes with '" + s.name + "'");
    }
  }
  // With keys 100 and 1400 present, 1300 goes in before 1400.
  auto at = std::upper_bound(steps.begin(), steps.end(), step.order,
                             [](int order, const Step& s) { return order < s.order; });
  steps.insert(at, std::move(step));
}

}  // namespace

void StartupSteps::add(StartupStep step) { insertInOrder(steps_, std::move(step), "start-up step"); }

void ShutdownSteps::add(QuitStep step) { insertInOrder(steps_, std::move(step), "quit step"); }

void ShutdownSteps::onDetached(std::string name, std::function<Task<void>()> run) {
  detached_.emplace_back(std::move(name), std::move(run));
}

void ShutdownSteps::onSessionEndCancelled(std::function<void()> run) { resumed_.push_back(std::move(run)); }

void ShutdownSteps::sessionEndCancelled() const {
  for (const auto& run : resumed_) run();
}

}  // namespace qzv::core
