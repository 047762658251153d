// The OSC settings and their stored form.
#include "controls/osc/osc_settings.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::controls {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Turns stored JSON text into OscSettings and back, and keeps the live value in a notifier. The
// helpers give nullopt for a field that is missing or of the wrong kind, and the fromJson methods
// put a default in its place, so one bad field does not spoil the rest. The notifier starts with
// defaults, loads in the background and then completes a signal that loaded() waits for. A save
// changes the live value first and writes the store afterwards, setting aside a document that the
// load could not read.
std::optional<int> settingsNumber(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double d = std::trunc(it->get<double>());
  // Clamping comes before the cast because converting a double outside the int range is undefined.
  // 9000.7 gives 9000 and 1e12 gives 2147483647; port ranges are not checked here.
  return static_cast<int>(std::clamp(d, -2147483648.0, 2147483647.0));
}

std::optional<bool> settingsFlag(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> settingsText(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<OscTarget> OscTarget::fromJson(const json& o) {
  if (!o.is_object()) return std::nullopt;
  auto id = settingsText(o, "id");
  auto host = settingsText(o, "host");
  if (!id || !host) return std::nullopt;
  OscTarget t;
  t.id = std::move(*id);
  // Must run before the next line, which moves host away; a target without a name is called by its
  // host.
  t.name = settingsText(o, "name").value_or(*host);
  t.host = std::move(*host);
  t.port = settingsNumber(o, "port").value_or(9000);
  // Only the exact text "tcp" selects TCP. A missing field compares unequal and gives UDP.
  t.protocol = settingsText(o, "protocol") == "tcp" ? OscProtocol::tcp : OscProtocol::udp;
  return t;
}

ordered_json OscTarget::toJson() const {
  return ordered_json{{"id", id}, {"name", name}, {"host", host}, {"port", port},
                      {"protocol", std::string(core::enumName(protocol))}};
}

std::string OscTarget::label() const { return name + " (" + host + ":" + std::to_string(port) + ")"; }

OscSettings OscSettings::fromJson(const json& o) {
  OscSettings s;
  if (!o.is_object()) return s;
  s.listenPort = settingsNumber(o, "listenPort").value_or(8000);
  s.tcpListenPort = settingsNumber(o, "tcpListenPort").value_or(8001);
  s.tcpListenEnabled = settingsFlag(o, "tcpListenEnabled").value_or(false);
  s.outputEnabled = settingsFlag(o, "outputEnabled").value_or(true);
  // A new OscSettings already holds the default target, which would otherwise stay in front of the
  // stored ones.
  s.targets.clear();
  if (const auto it = o.find("targets"); it != o.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (auto t = OscTarget::fromJson(element)) s.targets.push_back(std::move(*t));
    }
  }
  if (s.targets.empty()) s.targets.push_back(defaultTarget());
  return s;
}

ordered_json OscSettings::toJson() const {
  ordered_json list = ordered_json::array();
  for (const auto& t : targets) list.push_back(t.toJson());
  return ordered_json{{"listenPort", listenPort},
                      {"tcpListenPort", tcpListenPort},
                      {"tcpListenEnabled", tcpListenEnabled},
                      {"targets", std::move(list)},
                      {"outputEnabled", outputEnabled}};
}

core::Task<void> keepUnreadableDocument(const std::string& key) {
  auto store = co_await core::PreferenceStore::obtain();
  const auto stored = store->read<std::string>(key);
  // An earlier copy is left as it is, so the first unreadable text is the one that survives.
  if (!stored || store->containsKey(key + ".unreadable")) co_return;
  co_await store->setString(key + ".unreadable", *stored);
}

std::shared_ptr<OscSettingsNotifier> OscSettingsNotifier::create(core::Container&) {
  return std::make_shared<OscSettingsNotifier>();
}

OscSettingsNotifier::OscSettingsNotifier() : core::Notifier<OscSettings>(OscSettings{}) {
  lifetime_.spawn(load(), "OscSettingsNotifier.load", "osc");
}

OscSettingsNotifier& oscSettings() { return core::Container::global().get<OscSettingsNotifier>(); }

core::Task<void> OscSettingsNotifier::loaded() {
  if (!loadedSignal_.isCompleted()) co_await loadedSignal_.future();
}

core::Task<void> OscSettingsNotifier::load() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    const auto stored = store->read<std::string>(kOscSettingsKey);
    if (stored && !stored->empty()) {
      const auto doc = core::decodeJsonText(*stored);
      // Valid JSON of another kind, such as "[1]", counts as unreadable too. The state then stays
      // at its defaults, and the flag makes the first save copy the old text.
      if (doc && doc->is_object()) {
        set(OscSettings::fromJson(*doc));
      } else {
        unreadable_ = true;
      }
    }
  } catch (...) {
    diagnostics::logBasic("osc", "settings load failed");
  }
  // Runs after a failure as well, since the handler above swallows it; otherwise callers of
  // loaded() would wait forever.
  loadedSignal_.complete();
}

core::Task<void> OscSettingsNotifier::save(OscSettings settings) {
  // Runs before the first wait, so listeners see the new value without waiting for the store. An
  // equal value is still written below.
  if (settings != state()) set(settings);
  if (unreadable_) {
    unreadable_ = false;
    // Awaited before this call writes, because the write below replaces the very text that is to
    // be kept.
    co_await keepUnreadableDocument(kOscSettingsKey);
  }
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(kOscSettingsKey, settings.toJson().dump());
}

}  // namespace qzv::controls
