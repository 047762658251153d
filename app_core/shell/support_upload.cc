// Support reports sent to the backend.
#include "shell/support_upload.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "chordpro/records/display_settings.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/enums.h"
#include "core/timeout.h"
#include "core/uuid.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "diagnostics/support_session_store.h"
#include "diagnostics/upload_redaction.h"
#include "shell/backend_ready.h"
#include "shell/notices.h"

namespace qzv::shell {

using diagnostics::logToChannel;

namespace {

// Longest wait for each of the two session store calls in uploadSupportReport. Both are optional
// to the upload, so a slow store costs at most this long per call and the report still goes out.
constexpr auto kStoreWait = std::chrono::seconds(2);

// Whether the auth session exists and does not expire within 30 s; its user's id then.
std::optional<std::string> usableSessionUser(cloud::BackendClient& client) {
  // No session, one about to expire and one without a user id all give nullopt, which callers
  // treat as anonymous. An expiresAt of 0 skips the expiry test. With now at 1000, a session
  // expiring at 1030 is refused and one expiring at 1031 is accepted.
  const auto& session = client.auth().currentSession();
  if (!session) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(core::clock().wallNow().time_since_epoch()).count();
  if (session->expiresAt != 0 && session->expiresAt <= now + 30) return std::nullopt;
  if (session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

// Without a newline find returns npos, and substr then yields the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// An exception_ptr cannot be inspected directly, so the exception is thrown again here to reach
// its text. Types not derived from std::exception have no what() and get the fixed wording.
std::string errorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// Tally of one batch. Each attachment either adds its key to keys or raises failed, so the two
// together equal the number attempted.
struct AttachmentResult {
  int failed = 0;
  // First line of the earliest failure only; later failures are logged but do not replace it.
  std::optional<std::string> firstError;
  std::vector<std::string> keys;
};

// Uploads one file after another. A failure is counted and the loop goes on, so one bad file holds
// back neither the others nor the report itself.
core::Task<AttachmentResult> uploadSupportAttachments(cloud::BackendClient& client,
                                                      const std::vector<SupportAttachment>& attachments) {
  AttachmentResult out;
  if (attachments.empty()) co_return out;
  const auto user = usableSessionUser(client);
  const std::string owner = user.value_or("anon");
  // Read once, so all keys of a batch share the same time part; the loop index then keeps two
  // files of the same name apart.
  const auto startMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::clock().wallNow().time_since_epoch()).count();
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    const std::string key = attachmentObjectKey(owner, startMillis, i, a.fileName);
    try {
      // Served for an hour; an object already stored under the key is never replaced.
      co_await client.storage(kSupportAttachmentsBucket).upload(key, a.bytes, a.contentType, false, "3600");
      // Reached only when the upload did not throw, so the report row never lists a key whose
      // upload failed.
      out.keys.push_back(key);
    } catch (...) {
      const auto error = std::current_exception();
      if (!out.firstError) out.firstError = firstLine(errorText(error));
      logToChannel("support_upload", "attachment upload failed", error,
                   {{"name", a.fileName}, {"key", key}, {"auth", user ? "session" : "anon"}});
      ++out.failed;
    }
  }
  co_return out;
}

// Returns true when the row is stored, including when it was there already, and false after
// logging the failure. It does not throw on a failed insert, so callers decide by the result
// whether to mark logs as sent.
core::Task<bool> insertSupportReport(cloud::BackendClient& client, const SupportReport& r, const std::string& reportId,
                                     const AttachmentResult& files) {
  nlohmann::json meta = {{"kIsWeb", false}, {"defaultTargetPlatform", "linux"}, {"auto_submitted", r.automatic}};
  // The counts appear only for reports that had attachments. Recovered logs carry none, so their
  // metadata has no attachment fields.
  if (!r.attachments.empty()) {
    meta["attachments_attempted"] = r.attachments.size();
    meta["attachments_failed"] = files.failed;
    if (files.firstError) meta["attachments_error"] = diagnostics::redactForUpload(*files.firstError);
  }
  // Asked again rather than passed on from the uploads: a session can cross the expiry margin
  // meanwhile, which leaves user_id null although the object keys start with the user's id.
  const auto user = usableSessionUser(client);
  const auto nullIfEmpty = [](const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); };
  // Builds the row for one pair of column names; all else is the same in both forms. The payload
  // is redacted before it is shortened, so redaction sees the whole text and the length limit
  // applies to what is really sent.
  const auto row = [&](const char* emailColumn, const char* commentColumn) {
    nlohmann::json out = {{"id", reportId},
                          {"user_id", user ? nlohmann::json(*user) : nlohmann::json(nullptr)},
                          {"app_version", r.version},
                          {"platform", "linux"},
                          {"locale", r.localeTag},
                          {"category", r.category},
                          {"payload", lastPayloadChars(diagnostics::redactForUpload(r.payload))},
                          {"client_meta", meta}};
    // The column is left out altogether when nothing was uploaded, rather than sent as an empty
    // list.
    if (!files.keys.empty()) out["attachment_paths"] = files.keys;
    out[emailColumn] = nullIfEmpty(r.reporterEmail);
    out[commentColumn] = nullIfEmpty(diagnostics::redactForUpload(r.comment));
    return out;
  };
  std::exception_ptr failure;
  // Tries the current column names first, then the older pair. Only a database error leads to the
  // second try; any other exception ends the loop, since different column names would not help.
  // Both tries use the same reportId.
  for (const auto& [email, comment] : {std::pair{"reporter_email", "comment"}, std::pair{"email", "message"}}) {
    try {
      co_await client.from("support_reports").insert(row(email, comment)).execute();
      co_return true;
    } catch (const cloud::PostgrestException& e) {
      // 23505 is PostgreSQL's unique violation. Because the id is fixed before the insert, a
      // repeat whose first answer was lost ends here and counts as success.
      if (e.code() == "23505") co_return true;  // an earlier attempt stored it
      failure = std::current_exception();
      continue;  // the older form once more
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  // failure is always set here: every way out of the loop without a return passes through a
  // handler that stores it.
  diagnostics::logBasic("support", "report insert failed",
                        {{"kind", diagnostics::classifyErrorKind(failure)}, {"automatic", r.automatic}});
  co_return false;
}

}  // namespace

std::string reportPrintLine(const settings::PrintSettings& p) {
  char scale[16];
  // The factor is shown as a whole percentage: 0.85 becomes "85".
  std::snprintf(scale, sizeof scale, "%.0f", p.scale * 100);
  return std::string(core::enumName(p.paperSize)) + " " + (p.printLandscape ? "landscape" : "portrait") +
         " scale=" + scale + "% columns=" + std::to_string(p.columnCount) +
         " mono=" + (p.printMonochrome ? "true" : "false") + " diagrams=" +
         std::string(core::enumName(p.chordDiagramPosition));
}

namespace {

// "16", "15.5".
std::string sizeText(double size) {
  char buf[32];
  // The test is on the exact value, so 15.96 is not whole and prints as "16.0", while 16 prints as
  // "16".
  if (size == std::floor(size)) std::snprintf(buf, sizeof buf, "%.0f", size);
  else std::snprintf(buf, sizeof buf, "%.1f", size);
  return buf;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Maps the enumerators to the words used in the report, which differ from the enumerator names.
// The return after the switch covers a value outside the three.
const char* fontSourceName(settings::PdfFontSource source) {
  switch (source) {
    case settings::PdfFontSource::builtIn: return "bundled";
    case settings::PdfFontSource::downloaded: return "downloaded";
    case settings::PdfFontSource::system: return "systemLocal";
  }
  return "bundled";
}

}  // namespace

// Describes mainly what departs from the defaults, which keeps the report short. Styles are
// compared with the default settings, switches are listed only when off, and fonts are looked up
// in the known list.
diagnostics::DisplayPrintSummary describeDisplayAndPrint(const chordpro::DisplaySettings& d,
                                                         const std::vector<settings::PdfFontChoice>& known,
                                                         const settings::PrintSettings& print) {
  using chordpro::DisplaySettings;
  using chordpro::SongTextStyle;
  const DisplaySettings& base = *DisplaySettings::defaults();
  // Pairs each report label with a pointer to its member, so one loop can read the same style from
  // both the user's settings and the defaults. A style missing here is missing from the report.
  const std::pair<const char*, SongTextStyle DisplaySettings::*> styles[] = {
      {"title", &DisplaySettings::titleStyle},         {"metadata", &DisplaySettings::metadataStyle},
      {"keyCapo", &DisplaySettings::keyCapoStyle},     {"chordSymbol", &DisplaySettings::chordSymbolStyle},
      {"verse", &DisplaySettings::verseStyle},         {"chorus", &DisplaySettings::chorusStyle},
      {"preChorus", &DisplaySettings::preChorusStyle}, {"bridge", &DisplaySettings::bridgeStyle},
      {"intro", &DisplaySettings::introStyle},         {"outro", &DisplaySettings::outroStyle},
      {"lyrics", &DisplaySettings::lyricsStyle},       {"customBlock", &DisplaySettings::customBlockStyle},
      {"comment", &DisplaySettings::commentStyle},     {"tab", &DisplaySettings::tabStyle},
      {"chordDiagramName", &DisplaySettings::chordDiagramNameStyle}};
  diagnostics::DisplayPrintSummary out;
  out.loaded = true;
  std::vector<std::string> families;
  for (const auto& [label, member] : styles) {
    const SongTextStyle& s = d.*member;
    const SongTextStyle& b = base.*member;
    // Families are gathered before the comparison below, so a font is listed even if its style
    // equals the default. Blank names are dropped, and a family shared by several styles appears
    // once, in order of first use.
    if (s.fontFamily && !blank(*s.fontFamily) &&
        std::find(families.begin(), families.end(), *s.fontFamily) == families.end())
      families.push_back(*s.fontFamily);
    if (s.fontFamily == b.fontFamily && s.fontSize == b.fontSize && s.bold == b.bold && s.italic == b.italic) continue;
    // A changed chorus style with no family, size 18 and bold gives "chorus: theme/18/bold".
    std::string line = std::string(label) + ": " + s.fontFamily.value_or("theme") + "/" + sizeText(s.fontSize);
    if (s.bold) line += "/bold";
    if (s.italic) line += "/italic";
    out.styleLines.push_back(std::move(line));
  }
  const std::pair<const char*, bool DisplaySettings::*> switches[] = {
      {"showTitleBlock", &DisplaySettings::showTitleBlock},       {"showAuthorBlock", &DisplaySettings::showAuthorBlock},
      {"showKeyBlock", &DisplaySettings::showKeyBlock},           {"showSectionBars", &DisplaySettings::showSectionBars},
      {"showSectionLabels", &DisplaySettings::showSectionLabels}, {"showChords", &DisplaySettings::showChords},
      {"showComments", &DisplaySettings::showComments},           {"showLyrics", &DisplaySettings::showLyrics},
      {"showTabs", &DisplaySettings::showTabs},                   {"showGrid", &DisplaySettings::showGrid}};
  for (const auto& [name, member] : switches) {
    // Off is what gets reported, whatever the default of that switch is.
    if (!(d.*member)) out.displayLines.push_back(std::string(name) + "=false");
  }
  if (d.scale != 1.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "scale=%.2f", d.scale);
    out.displayLines.push_back(buf);
  }
  out.printLine = reportPrintLine(print);
  for (const auto& family : families) {
    const auto entry = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.family == family; });
    // A family used by a style but absent from the known list still gets an entry, so the report
    // shows that the font could not be matched.
    if (entry == known.end()) {
      out.fonts.push_back({family, "not in registry", "unknown"});
      continue;
    }
    // Regular is taken for granted; the other faces are named only when the entry has a file for
    // them, as in "regular+bold".
    std::string faces = "regular";
    if (!entry->boldFile.empty()) faces += "+bold";
    if (!entry->italicFile.empty()) faces += "+italic";
    if (!entry->boldItalicFile.empty()) faces += "+boldItalic";
    out.fonts.push_back({family, fontSourceName(entry->source), faces});
  }
  return out;
}

// Never fails because of the source: when it is unset or throws, the text is formatted from an
// empty summary whose print line says "not read".
core::Task<std::string> reportDisplayAndPrint(bool withDisplay) {
  diagnostics::DisplayPrintSummary summary;
  summary.printLine = "not read";
  auto& sources = core::Container::global().get<ReportSources>();
  if (sources.summary) {
    try {
      summary = co_await sources.summary();
    } catch (...) {
      summary = {};
      summary.printLine = "not read";
    }
  }
  // Without display details only the print line is kept. Clearing loaded along with the lists
  // keeps the summary consistent.
  if (!withDisplay) {
    summary.loaded = false;
    summary.styleLines.clear();
    summary.displayLines.clear();
    summary.fonts.clear();
  }
  co_return diagnostics::formatDisplayAndPrint(summary);
}

// Starts as not configured, and that is what the caller gets when no source is set or the source
// throws.
core::Task<diagnostics::ReportSyncInfo> reportSyncInfo() {
  diagnostics::ReportSyncInfo info;
  info.configured = false;
  auto& sources = core::Container::global().get<ReportSources>();
  if (!sources.sync) co_return info;
  try {
    info = co_await sources.sync();
  } catch (...) {
    logToChannel("support", "report sync state not read", std::current_exception());
  }
  co_return info;
}

std::string safeAttachmentName(std::string_view name) {
  // Both separators count, so a Windows path is cut to its last part too. A name ending in a slash
  // becomes empty and turns into "file" below.
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string out;
  for (char c : name) {
    // Works on bytes, so a UTF-8 character of two bytes becomes two underscores: "é.png" gives
    // "__.png".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    out += keep ? c : '_';
  }
  if (out.empty()) return "file";
  // Keeps the end rather than the start, so the extension survives. By now the text is plain
  // ASCII, so the cut cannot split a character.
  if (out.size() > 80) out = out.substr(out.size() - 80);
  return out;
}

// For owner "anon", time 1700000000000, position 0 and "my song.pdf" the key is
// "anon/1700000000000_0_my_song.pdf". Only the file name is cleaned; the owner is used as given.
std::string attachmentObjectKey(const std::string& owner, std::int64_t startMillis, std::size_t position,
                                std::string_view fileName) {
  return owner + "/" + std::to_string(startMillis) + "_" + std::to_string(position) + "_" + safeAttachmentName(fileName);
}

// Keeps the tail of the text, where a log has its newest lines, and never cuts inside a UTF-8
// character.
std::string lastPayloadChars(const std::string& text, std::size_t maxChars) {
  // Count UTF-16 units from the end; a character beyond the BMP counts two.
  std::size_t units = 0;
  std::size_t start = text.size();
  while (start > 0) {
    // Steps back over continuation bytes (10xxxxxx) to the character's first byte.
    std::size_t begin = start - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    const unsigned char lead = static_cast<unsigned char>(text[begin]);
    // A first byte of 0xF0 or more starts a four-byte character, which takes a surrogate pair in
    // UTF-16.
    const std::size_t cost = lead >= 0xF0 ? 2 : 1;
    // Stops before start moves, so a character that does not fit is left out whole. For "a😀b" and
    // a limit of 2, "b" costs 1, the emoji would make 3, and the result is "b".
    if (units + cost > maxChars) break;
    units += cost;
    start = begin;
  }
  return text.substr(start);
}

// Judges by the extension alone, ignoring ASCII case, and does not look at the contents. Nullopt
// makes readSupportAttachment refuse the file.
std::optional<std::string> attachmentContentType(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".heic") return "image/heic";
  if (ext == ".pdf") return "application/pdf";
  return std::nullopt;
}

core::Task<std::variant<SupportAttachment, AttachmentRefusal>> readSupportAttachment(std::filesystem::path path,
                                                                                       std::uint64_t maxBytes) {
  using Result = std::variant<SupportAttachment, AttachmentRefusal>;
  const auto type = attachmentContentType(path);
  if (!type) co_return Result(AttachmentRefusal::unsupportedType);
  // The size from the file's status, before a byte is read: a huge file is never loaded.
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is accepted. Directories, pipes and
  // devices are refused before the open, which for a pipe could block.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) co_return Result(AttachmentRefusal::unreadable);
  // A file of exactly maxBytes is still accepted.
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) co_return Result(AttachmentRefusal::tooLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in) co_return Result(AttachmentRefusal::unreadable);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Trims the buffer if the file shrank after stat. gcount must be read before the peek below,
  // which resets it.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew after its status was read is still held to the limit.
  if (in.peek() != std::char_traits<char>::eof()) co_return Result(AttachmentRefusal::tooLarge);
  co_return Result(SupportAttachment{path.filename().string(), std::move(bytes), *type});
}

// Order matters: snapshot, version gate, backend, attachments, row, then the mark. The row comes
// after the uploads because it lists their keys, and the log is marked as reported only once the
// row is stored.
core::Task<SupportUploadOutcome> uploadSupportReport(SupportReport report) {
  auto& container = core::Container::global();
  auto& sessions = container.get<diagnostics::SupportSessionStore>();
  std::optional<diagnostics::SupportLogSnapshot> snapshot;
  try {
    // Taken before the upload starts, so the later mark covers the log only up to this point. On a
    // timeout or error the report is still sent, just without a mark.
    snapshot = co_await core::withTimeout(sessions.currentSnapshot(), kStoreWait);
  } catch (...) {
    snapshot.reset();
  }
  const GateDecision gate = serviceGateFor(container, GatedService::supportUpload);
  if (!gate.allowed()) {
    logToChannel("support_upload", "Support upload skipped: version below gate (" + gate.blocked->currentVersion + " < " +
                                       gate.blocked->minimumVersion + ")");
    co_return SupportUploadOutcome{};
  }
  std::shared_ptr<cloud::BackendClient> client;
  try {
    client = co_await ensureBackendReady();
  } catch (...) {
    logToChannel("support_upload", "Support upload skipped: backend not ready", std::current_exception());
    co_return SupportUploadOutcome{};
  }
  const AttachmentResult files = co_await uploadSupportAttachments(*client, report.attachments);
  // The same id goes into the row and into the mark, which ties the session log to its stored
  // report.
  const std::string reportId = core::newUuid();
  SupportUploadOutcome outcome{co_await insertSupportReport(*client, report, reportId, files), files.failed};
  if (outcome.sent) {
    if (snapshot) {
      // The row is already stored here, so a failed mark is only logged and does not change the
      // outcome.
      try {
        co_await core::withTimeout(sessions.markCurrentReportedUpTo(*snapshot, reportId), kStoreWait);
      } catch (...) {
        logToChannel("support_upload", "reported mark skipped", std::current_exception());
      }
    }
    // Runs only after a successful insert, when the backend has just proved reachable. It is
    // awaited, so the outcome is returned after the sweep ends.
    co_await sweepUnsentPriorLogs(report.version, report.localeTag, report.reporterEmail);
  }
  co_return outcome;
}

// Sends the logs of earlier sessions that were never reported. The strings are taken by value so
// that they live in the coroutine across its suspensions.
core::Task<void> sweepUnsentPriorLogs(std::string version, std::string localeTag, std::string email) {
  auto& sessions = core::Container::global().get<diagnostics::SupportSessionStore>();
  std::vector<diagnostics::UnsentPriorLog> logs;
  try {
    logs = co_await sessions.unsentPriorLogs();
  } catch (...) {
    co_return;
  }
  std::shared_ptr<cloud::BackendClient> client;
  bool exitRecordsAsked = false;
  for (auto& log : logs) {
    // The running session's log is still being written and is left alone.
    if (sessions.currentSessionId() == log.sessionId) continue;
    // A clean log needs no report; marking it as sent takes it out of later sweeps.
    if (log.clean) {
      co_await sessions.markSent(log.sessionId);
      continue;
    }
    if (!exitRecordsAsked) {
      // This platform keeps no records of why a process ended.
      exitRecordsAsked = true;
      logToChannel("lifecycle", "exit records", nullptr, {{"count", 0}, {"outcome", "unsupported"}});
    }
    // Fetched at the first log that must be sent and then reused, so a sweep with only clean logs
    // never asks for the backend. If it is not ready the sweep ends, and the remaining logs stay
    // unmarked.
    if (!client) {
      try {
        client = co_await ensureBackendReady();
      } catch (...) {
        co_return;
      }
    }
    SupportReport r;
    r.version = version;
    r.category = log.category.value_or("crash");
    r.localeTag = localeTag;
    r.reporterEmail = email;
    r.automatic = true;
    r.payload = log.text;
    if (log.quitMarker) r.payload += "\nQuit: began, never finished (recorded by " + *log.quitMarker + ")\n";
    r.payload += "\n=== End of report ===";
    r.comment = "Recovered prior-session log (" + log.sessionId;
    // Three cases: unset adds nothing, set but empty means an earlier report without a known id,
    // and otherwise the id is named.
    if (log.previousReport) r.comment += log.previousReport->empty() ? ", after an earlier report" : ", after report " + *log.previousReport;
    if (log.quitMarker) r.comment += ", quit did not finish";
    r.comment += ")";
    // Another sweep may have stored and marked it while this one waited for the backend (its id
    // reservation is gone with the mark): it is not sent again under a new id.
    std::error_code ec;
    if (std::filesystem::exists(
            diagnostics::sentFileFor(diagnostics::SupportSessionStore::supportSessionsDir(), log.sessionId), ec))
      continue;
    // The store keeps the id pending for this session and is handed a way to make one. Sending
    // again under the same id makes a repeated insert hit the duplicate case, which counts as
    // stored.
    const std::string reportId = co_await sessions.pendingReportId(log.sessionId, [] { return core::newUuid(); });
    // Marked only after the row is stored; on failure the log stays unmarked and the loop moves on
    // to the next one.
    if (co_await insertSupportReport(*client, r, reportId, AttachmentResult{})) co_await sessions.markSent(log.sessionId);
  }
}

}  // namespace qzv::shell
