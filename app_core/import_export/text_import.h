// The text and web modes of the import dialog: pasted text or a fetched song page becomes a
// preview, and the preview, as the user corrected it, becomes a song tagged "Imported". One
// notifier serves the application and outlives the dialog.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/notifier.h"
#include "core/task.h"
#include "database/rows.h"
#include "import_export/text_to_chordpro.h"

namespace qzv::core {
class Container;
}

namespace qzv::import_export {

enum class WebSongImportErrorKind { invalidUrl, network, extractFailed };

struct TextImportIdle {
  bool operator==(const TextImportIdle&) const = default;
};
struct TextImportFetching {
  bool operator==(const TextImportFetching&) const = default;
};
struct TextImportPreview {
  ImportedSongDraft draft;
  database::SongsCompanion row;
  bool duplicate = false;
  bool operator==(const TextImportPreview&) const = default;
};
struct TextImportDone {
  std::string title;
  std::string sourceHost;
  bool operator==(const TextImportDone&) const = default;
};
struct TextImportFailed {
  WebSongImportErrorKind kind = WebSongImportErrorKind::extractFailed;
  std::optional<std::string> detail;
  bool operator==(const TextImportFailed&) const = default;
};
struct TextImportLiveSessionLocked {
  bool operator==(const TextImportLiveSessionLocked&) const = default;
};
struct TextImportReceiveOnly {
  bool operator==(const TextImportReceiveOnly&) const = default;
};
using TextImportState = std::variant<TextImportIdle, TextImportFetching, TextImportPreview, TextImportDone,
                                     TextImportFailed, TextImportLiveSessionLocked, TextImportReceiveOnly>;

// A fetched page: status and the body decoded to text. Fails (throws) for connection failures.
struct WebPage {
  int status = 0;
  std::string text;
};

inline constexpr const char* kWebImportUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";
inline constexpr std::size_t kMaxWebPageBytes = 8u << 20;
inline constexpr std::chrono::milliseconds kWebFetchTimeout{15'000};
inline constexpr std::chrono::microseconds kWebHostSpacing{1'500'000};

// A request exceeding the time-out or the page size limit.
class WebFetchTimeout : public core::Exception {
 public:
  WebFetchTimeout() : core::Exception("timed out") {}
};

// The page over HTTP(S) with the desktop User-Agent, at most `kMaxWebPageBytes`, within the
// 15-second time-out (which throws WebFetchTimeout).
core::Task<WebPage> fetchPageOverHttp(std::string url);

// http(s) with a host: the host (lower-case); otherwise none.
std::optional<std::string> acceptedWebAddress(std::string_view address);

class TextImportNotifier : public core::Notifier<TextImportState> {
 public:
  explicit TextImportNotifier(core::Container& container);

  // Once a song is stored, its selection in the song list (a live session's lock is
  // library::LiveSessionEditLock).
  std::function<void(const std::string& songId)> selectSong;

  void resetTextImport() { set(TextImportIdle{}); }
  core::Task<void> previewPastedText(std::string text, std::string fallbackTitle);
  core::Task<void> fetchWebSongPage(std::string address);
  // Stores the preview as edited; in one transaction with its "Imported" tag. A failure leaves the
  // state in preview and is passed on.
  core::Task<void> saveImportedSong(std::string album, std::string artist, std::string chordProText, std::string title);

 private:
  bool blocked();
  core::Task<void> showDraft(const ImportedSongDraft& draft);

  core::Container& container_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastFetch_;
};

// The text's title, artist and album directives written from the fields (an empty field removes
// its directive).
std::string syncMetaDirectives(std::string_view text, const std::string& title, const std::string& artist,
                               const std::string& album);

}  // namespace qzv::import_export
