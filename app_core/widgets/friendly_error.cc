// Any caught error as a sentence for people.
#include "widgets/friendly_error.h"

#include <mutex>

#include "l10n/app_localizations.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/password.h"

namespace qzv::widgets {

namespace {

// Turns a caught error into a sentence to show. The exception overload asks the registered mappers
// first, then recognises the two password errors by type, and hands the text of other standard
// exceptions to the text overload, which replaces blank or technical texts by the fallback. The
// mapper list is shared by the whole process and read or changed only under its mutex.
constexpr const char* kGenericEnglish = "Something went wrong. Please try again.";

std::string generic(const l10n::AppLocalizations& catalog) {
  return std::string(l10n::ControlRowsMessages(catalog).somethingWentWrong());
}

std::string fallbackText(const l10n::AppLocalizations& catalog, const ErrorFallback& fallback) {
  // An empty function stands for "no fallback given" and selects the catalog's message.
  return fallback ? fallback(catalog) : generic(catalog);
}

struct RegisteredMapper {
  std::string room;
  ErrorTextMapper mapper;
};

std::mutex& mappersMutex() {
  // Created on first use, so a registration made during static initialization finds it ready.
  static std::mutex m;
  return m;
}

std::vector<RegisteredMapper>& mappers() {
  static std::vector<RegisteredMapper> list;
  return list;
}

}  // namespace

void registerErrorTextMapper(const std::string& room, ErrorTextMapper mapper) {
  std::lock_guard lock(mappersMutex());
  for (auto& registered : mappers()) {
    if (registered.room == room) {
      // Replaced in place, so the room keeps its position in the order of asking.
      registered.mapper = std::move(mapper);
      return;
    }
  }
  mappers().push_back({room, std::move(mapper)});
}

std::string friendlyErrorText(const l10n::AppLocalizations& catalog, const std::optional<std::string>& errorText,
                              const ErrorFallback& fallback) {
  if (!errorText) return fallbackText(catalog, fallback);
  const std::string& text = *errorText;
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return fallbackText(catalog, fallback);
  // The English generic sentence is swapped too, so that the catalog's language or the caller's
  // fallback applies.
  if (text == kGenericEnglish || core::looksLikeTechnicalError(text)) return fallbackText(catalog, fallback);
  return text;
}

std::string friendlyErrorText(const l10n::AppLocalizations& catalog, std::exception_ptr error,
                              const ErrorFallback& fallback) {
  if (!error) return fallbackText(catalog, fallback);
  std::vector<ErrorTextMapper> asked;
  {
    std::lock_guard lock(mappersMutex());
    // Copied under the lock and called after it is released: a mapper that registers another one
    // would otherwise lock the same mutex twice.
    for (const auto& registered : mappers()) asked.push_back(registered.mapper);
  }
  for (const auto& mapper : asked) {
    // A room registered with an empty mapper is skipped here.
    if (auto known = mapper ? mapper(catalog, error) : std::nullopt) {
      return known->text ? *known->text : fallbackText(catalog, fallback);
    }
  }
  try {
    // Rethrown to tell the type; handlers are tried in order, so the specific ones stand first.
    std::rethrow_exception(error);
  } catch (const WrongEncryptionPasswordError&) {
    return std::string(l10n::PasswordMessages(catalog).passwordCannotUnlockCloudData());
  } catch (const CurrentPasswordRejectedError&) {
    return std::string(l10n::AccountModesMessages(catalog).currentPasswordIncorrect());
  } catch (const std::exception& e) {
    return friendlyErrorText(catalog, std::optional<std::string>(e.what()), fallback);
  } catch (...) {
    return fallbackText(catalog, fallback);
  }
}

}  // namespace qzv::widgets
