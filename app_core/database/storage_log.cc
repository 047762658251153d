#include "database/storage_log.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/errors.h"
#include "core/report.h"
#include "core/task.h"

namespace qzv::database::storage_log {

namespace {

Observer& observer() {
  static Observer o;
  return o;
}

std::string dataText(const Data& data) {
  std::string out;
  for (const auto& [k, v] : data) {
    out += out.empty() ? " {" : ", ";
    out += k + ": " + v;
  }
  if (!out.empty()) out += "}";
  return out;
}

thread_local bool deferred = false;

void emit(Entry entry, std::exception_ptr error) {
  if (deferred) {
    core::detail::postToMainLoop([entry = std::move(entry), error]() mutable { emit(std::move(entry), error); });
    return;
  }
  if (error && entry.error.empty()) entry.error = core::errorText(error);
  if (auto& o = observer()) o(entry);
  const std::string text = entry.message + dataText(entry.data);
  switch (entry.level) {
    case Level::warning:
      core::report(core::ReportLevel::warning, entry.channel, text, error);
      break;
    case Level::error:
      if (error) {
        core::report(core::ReportLevel::error, entry.channel, text, error);
      } else {
        core::report(core::ReportLevel::error, entry.channel, text + (entry.error.empty() ? "" : ": " + entry.error));
      }
      break;
    case Level::line:
    case Level::basic:
      g_debug("[%s] %s%s%s", entry.channel.c_str(), entry.level == Level::basic ? "BASIC " : "", text.c_str(),
              entry.error.empty() ? "" : (": " + entry.error).c_str());
      break;
  }
}

}  // namespace

void line(std::string_view channel, std::string_view message, Data data, std::exception_ptr error) {
  emit(Entry{Level::line, std::string(channel), std::string(message), std::move(data), {}, false}, error);
}

void warning(std::string_view channel, std::string_view message, Data data, std::exception_ptr error) {
  emit(Entry{Level::warning, std::string(channel), std::string(message), std::move(data), {}, false}, error);
}

void error(std::string_view channel, std::string_view message, std::exception_ptr error, bool serious) {
  emit(Entry{Level::error, std::string(channel), std::string(message), {}, {}, serious}, error);
}

void error(std::string_view channel, std::string_view message, std::string_view errorText, bool serious) {
  emit(Entry{Level::error, std::string(channel), std::string(message), {}, std::string(errorText), serious}, nullptr);
}

void basic(std::string_view channel, std::string_view event, Data data) {
  emit(Entry{Level::basic, std::string(channel), std::string(event), std::move(data), {}, false}, nullptr);
}

std::string errorKind(const std::exception_ptr& error) {
  std::string text = core::errorText(error);
  int os = 0;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    os = e.code().value();
  } catch (...) {
  }
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  if (os == EPERM || os == EACCES || has("permission denied") || has("access denied") || has("not permitted"))
    return "permission";
  if (has("filesystem") || has("file system") || has("no such file") || has("not found") || has("directory"))
    return "filesystem";
  if (has("socket")) return "socket";
  if (has("timeout") || has("timed out")) return "timeout";
  if (has("network") || has("connection")) return "network";
  if (has("ssl") || has("tls") || has("certificate")) return "ssl";
  if (has("bad state")) return "state";
  if (has("launch")) return "launch";
  return "other";
}

void deferToMainLoopOnThisThread() { deferred = true; }

Observer setObserver(Observer o) { return std::exchange(observer(), std::move(o)); }

}  // namespace qzv::database::storage_log
