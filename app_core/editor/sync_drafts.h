// The editor's drafts as the sync writes them right before a push (the sync's `DraftsBeforePush`,
// registered by the composition root).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud/push/drafts_before_push.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

class EditorDraftsBeforePush final : public cloud::DraftsBeforePush {
 public:
  explicit EditorDraftsBeforePush(core::Container& container) : container_(container) {}
  std::string_view draftTable() const override;
  std::vector<std::string> unsavedTextSongIds() override;
  std::vector<std::string> unsavedSongIds() override;
  core::Task<bool> boundarySave() override;
  core::Task<void> flushDraft(std::string songId) override;

 private:
  core::Container& container_;
};

}  // namespace qzv::editor
