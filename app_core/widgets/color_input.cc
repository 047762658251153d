// Colour entry of the colour pickers: the hexadecimal text form, reading typed hex text, the
// channel sliders' rule, and the saved colour palette kept across runs.
#include "widgets/color_input.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/json/tolerant_json.h"
#include "core/preference_store.h"

namespace qzv::widgets {

std::string formatHexColor(core::Argb color) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", core::redOf(color), core::greenOf(color), core::blueOf(color));
  return buf;
}

std::optional<core::Argb> parseHexInput(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return std::nullopt;
  std::string t = text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  if (t.size() == 3) t = std::string{t[0], t[0], t[1], t[1], t[2], t[2]};
  if (t.size() != 6 || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  return 0xFF000000u | static_cast<core::Argb>(std::stoul(t, nullptr, 16));
}

core::Argb withChannel(core::Argb color, int channel, double sliderValue) {
  const int v = static_cast<int>(std::clamp(std::lround(sliderValue), 0L, 255L));
  int r = core::redOf(color), g = core::greenOf(color), b = core::blueOf(color);
  (channel == 0 ? r : channel == 1 ? g : b) = v;
  return core::argbOf(255, r, g, b);
}

std::vector<core::Argb> SavedColorPalette::added(std::vector<core::Argb> list, core::Argb color) {
  if (std::find(list.begin(), list.end(), color) != list.end()) return list;
  list.push_back(color);
  if (list.size() > kPaletteLimit) list.erase(list.begin(), list.end() - kPaletteLimit);
  return list;
}

std::optional<std::vector<core::Argb>> SavedColorPalette::parseStored(const std::string& json) {
  const auto parsed = core::parseOutsidePlainJson(json);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<core::Argb> out;
  for (const auto& v : parsed) {
    if (!v.is_number()) return std::nullopt;
    out.push_back(static_cast<core::Argb>(v.get<std::int64_t>() & 0xFFFFFFFF));
  }
  if (out.size() > kPaletteLimit) out.erase(out.begin(), out.end() - kPaletteLimit);
  return out;
}

core::Task<void> SavedColorPalette::load() {
  auto store = co_await core::PreferenceStore::obtain();
  if (auto text = store->getString(kPaletteKey)) set(parseStored(*text).value_or(std::vector<core::Argb>{}));
}

core::Task<void> SavedColorPalette::addPaletteColor(core::Argb color) {
  auto next = added(state(), color);
  if (next == state()) co_return;
  set(std::move(next));
  co_await this->store();
}

core::Task<void> SavedColorPalette::removePaletteColor(core::Argb color) {
  auto next = state();
  next.erase(std::remove(next.begin(), next.end(), color), next.end());
  if (next == state()) co_return;
  set(std::move(next));
  co_await this->store();
}

core::Task<void> SavedColorPalette::store() {
  nlohmann::json array = nlohmann::json::array();
  for (auto c : state()) array.push_back(static_cast<std::int64_t>(c));
  auto prefs = co_await core::PreferenceStore::obtain();
  co_await prefs->setString(kPaletteKey, array.dump());
}

}  // namespace qzv::widgets
