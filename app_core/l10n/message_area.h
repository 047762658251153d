// The base of the generated message classes: one class per area of the catalog, each a small
// view of a catalog object with one inline accessor per message.
//
//   l10n::ConflictsMessages l10n{AppLocalizations::of(widget)};
//   label.set_text(std::string(l10n.conflictTitle()));
//   notice(l10n.conflictNotSaved(title));
//
// A view shares the ownership of its catalog object, so it stays valid when the locale changes
// (it keeps showing the texts of the catalog it was made from); so does a bound message function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "l10n/area_data.h"

namespace qzv::l10n {

class AppLocalizations;


// One placeholder value: a whole number (written in plain decimal digits) or a text (inserted
// unchanged).
class MessageArg {
 public:
  MessageArg(std::int64_t number) : number_(number), isNumber_(true) {}
  MessageArg(std::string_view text) : text_(text) {}

  bool isNumber() const { return isNumber_; }
  std::int64_t number() const { return number_; }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::int64_t number_ = 0;
  bool isNumber_ = false;
};

// A message handed out as a value: a function that takes the one text and returns the finished
// message of the catalog it was taken from, which it keeps alive (and nothing else). Converts to
// std::function<std::string(std::string_view)>.
class MessageFunction {
 public:
  MessageFunction() = default;
  MessageFunction(std::shared_ptr<const AppLocalizations> catalog, const detail::AreaData& area, std::size_t index)
      : catalog_(std::move(catalog)), area_(&area), index_(index) {}
  std::string operator()(std::string_view text) const;
  explicit operator bool() const { return catalog_ != nullptr; }

 private:
  std::shared_ptr<const AppLocalizations> catalog_;
  const detail::AreaData* area_ = nullptr;
  std::size_t index_ = 0;
};

class MessageArea {
 public:
  const AppLocalizations& catalog() const { return *catalog_; }

 protected:
  MessageArea(const AppLocalizations& catalog, const detail::AreaData& area);

  // A fixed text: a constant of the catalog, nothing allocated.
  std::string_view text(std::size_t index) const;
  // A text with placeholders, plurals or selects, assembled on each call.
  std::string format(std::size_t index, std::initializer_list<MessageArg> args) const;
  // A one-text message as a function bound to the catalog.
  MessageFunction bind(std::size_t index) const;

 private:
  std::shared_ptr<const AppLocalizations> catalog_;
  const detail::AreaData* area_;
};

}  // namespace qzv::l10n
