#include "settings/user_settings.h"

#include <uuid/uuid.h>

#include <array>

#include "core/json/tolerant_json.h"
#include "core/errors.h"
#include "database/rows.h"

#include <nlohmann/json.hpp>

namespace qzv::settings {

namespace {
constexpr const char* kUserSettingNamespace = "7d2e6f10-3a4b-4c9d-9e21-9b6f0c4a8e55";
}

std::string userSettingRowId(std::string_view ownerId, std::string_view key) {
  static const auto ns = [] {
    std::array<unsigned char, 16> bytes{};
    if (uuid_parse(kUserSettingNamespace, bytes.data()) != 0) throw core::StateError("bad user-setting namespace");
    return bytes;
  }();
  std::string name;
  name.reserve(ownerId.size() + 1 + key.size());
  name.append(ownerId).append(":").append(key);
  uuid_t id;
  uuid_generate_sha1(id, ns.data(), name.data(), name.size());
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string UserSettingRow::toRemoteJson(const database::UserSettingsCompanion& values) {
  core::Json out = core::Json::object();
  const auto put = [&](const char* name, const database::Value<std::string>& slot) {
    if (!slot.present()) return;
    out[name] = slot.value() ? core::Json(*slot.value()) : core::Json(nullptr);
  };
  put("id", values.id);
  put("key", values.key);
  put("value", values.value);
  put("owner_id", values.ownerId);
  out["deleted_at"] = nullptr;
  return core::encodeJsonText(out);
}

}  // namespace qzv::settings
