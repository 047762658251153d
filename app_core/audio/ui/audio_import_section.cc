// The song-audio dialog's import section.
#include "audio/ui/audio_import_section.h"

#include <glibmm/markup.h>
#include <glib.h>

#include "chordpro/text_util.h"
#include "core/task.h"
#include "l10n/messages/common.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"

namespace qzv::audio::ui {
namespace {

void icon(Gtk::Image& image, const char* name) { image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON); }

void wrapped(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

}  // namespace

std::string audioDownloadErrorText(AudioDownloadError error) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  switch (error) {
    case AudioDownloadError::notDirectAudio:
      return std::string(audio.audioLinkNotAudioFile());
    case AudioDownloadError::tooLarge:
      return std::string(audio.audioFileTooLarge());
    case AudioDownloadError::invalidUrl:
      return std::string(audio.enterValidHttpLink());
    case AudioDownloadError::requiresSignIn:
      return std::string(audio.audioLinkNotPublic());
    case AudioDownloadError::httpError:
      return std::string(audio.serverReturnedError());
    case AudioDownloadError::network:
      return std::string(audio.audioDownloadFailed());
  }
  return std::string(audio.audioDownloadFailed());
}

AudioImportSection::AudioImportSection(AudioImportController& imports, RecentAudioUrlsController& recent,
                                       Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), imports_(imports), recent_(recent), actions_(std::move(actions)) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  set_name("audio-import-section");

  icon(audioIcon_, "audio-x-generic-symbolic");
  name_.set_xalign(0);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  path_.set_xalign(0);
  path_.set_lines(2);
  path_.set_line_wrap(true);
  path_.set_line_wrap_mode(Pango::WRAP_CHAR);
  path_.set_ellipsize(Pango::ELLIPSIZE_END);
  path_.get_style_context()->add_class("qzv-muted");
  path_.set_no_show_all(true);
  headerTexts_.pack_start(name_, false, false);
  headerTexts_.pack_start(path_, false, false);
  header_.pack_start(audioIcon_, false, false);
  header_.pack_start(headerTexts_, true, true);
  pack_start(header_, false, false);

  icon(missingIcon_, "dialog-error-symbolic");
  missingText_.set_text(std::string(audio.audioFileMissing()));
  wrapped(missingText_);
  missingText_.get_style_context()->add_class("error");
  missing_.pack_start(missingIcon_, false, false);
  missing_.pack_start(missingText_, true, true);
  missing_.set_no_show_all(true);
  pack_start(missing_, false, false);
  const std::string wifiLabel(l10n::PrintShareMessages(audioCatalog()).syncOverWifiNow());
  wifiSync_.set_label(wifiLabel);
  wifiSync_.set_always_show_image(true);
  wifiSync_.set_halign(Gtk::ALIGN_START);
  wifiSync_.set_no_show_all(true);
  widgets::setAccessible(wifiSync_, wifiLabel, ATK_ROLE_PUSH_BUTTON);
  wifiSync_.signal_clicked().connect([this] {
    if (actions_.syncOverWifi) actions_.syncOverWifi();
  });
  pack_start(wifiSync_, false, false);
  wrapped(wifiFailure_);
  wifiFailure_.get_style_context()->add_class("error");
  wifiFailure_.set_no_show_all(true);
  pack_start(wifiFailure_, false, false);

  icon(folderIcon_, "folder-symbolic");
  localLabel_.set_text(std::string(audio.audioFromLocalFile()));
  localLabel_.set_xalign(0);
  choose_.set_label(std::string(audio.chooseAudioFile()));
  choose_.signal_clicked().connect([this] {
    if (actions_.pickLocalFile) actions_.pickLocalFile();
  });
  localRow_.pack_start(folderIcon_, false, false);
  localRow_.pack_start(localLabel_, true, true);
  localRow_.pack_start(choose_, false, false);
  pack_start(localRow_, false, false);

  icon(linkIcon_, "insert-link-symbolic");
  linkLabel_.set_text(std::string(audio.audioFromPublicLink()));
  linkLabel_.set_xalign(0);
  linkToggle_.set_label(std::string(audio.pasteAudioLink()));
  linkToggle_.signal_clicked().connect([this] { setLinkAreaOpen(!linkAreaOpen_); });
  linkRow_.pack_start(linkIcon_, false, false);
  linkRow_.pack_start(linkLabel_, true, true);
  linkRow_.pack_start(linkToggle_, false, false);
  pack_start(linkRow_, false, false);

  field_.set_placeholder_text(std::string(audio.audioLinkFieldHint()));
  widgets::setAccessible(field_, std::string(audio.audioLinkFieldHint()));
  field_.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  field_.signal_activate().connect([this] { submit(); });
  linkArea_.pack_start(field_, false, false);
  recentHeading_.set_markup("<small>" + Glib::Markup::escape_text(std::string(audio.recentAudioLinks())) + "</small>");
  recentHeading_.set_xalign(0);
  recentHeading_.set_no_show_all(true);
  linkArea_.pack_start(recentHeading_, false, false);
  linkArea_.pack_start(recentRows_, false, false);
  progressText_.set_text(std::string(l10n::WifiAudioMessages(audioCatalog()).downloadingProgress()));
  progressText_.set_xalign(0);
  progressBox_.pack_start(progress_, false, false);
  progressBox_.pack_start(progressText_, false, false);
  progressBox_.set_no_show_all(true);
  linkArea_.pack_start(progressBox_, false, false);
  download_.set_label(std::string(audio.downloadAudioLink()));
  download_.set_halign(Gtk::ALIGN_END);
  download_.signal_clicked().connect([this] { submit(); });
  linkArea_.pack_start(download_, false, false);
  icon(errorIcon_, "dialog-error-symbolic");
  wrapped(error_);
  error_.get_style_context()->add_class("error");
  openInBrowser_.set_label(std::string(audio.openInBrowser()));
  openInBrowser_.set_no_show_all(true);
  openInBrowser_.set_valign(Gtk::ALIGN_START);
  openInBrowser_.signal_clicked().connect([this] {
    const std::string text = chordpro::trim(field_.get_text().raw());
    if (text.empty() || !g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    core::spawn(widgets::openExternalUrl(text), "open audio link in browser", "media");
  });
  errorRow_.pack_start(errorIcon_, false, false);
  errorRow_.pack_start(error_, true, true);
  errorRow_.pack_start(openInBrowser_, false, false);
  errorRow_.set_no_show_all(true);
  linkArea_.pack_start(errorRow_, false, false);
  linkArea_.set_no_show_all(true);
  pack_start(linkArea_, false, false);

  watches_.push_back(imports_.watch([this](const AudioImportState& s) { onImportState(s); }));
  watches_.push_back(recent_.watch([this](const std::vector<std::string>& links) { rebuildRecent(links); }));
  rebuildRecent(recent_.state());
  onImportState(imports_.state());
  show_all_children();
}

AudioImportSection::~AudioImportSection() {
}

void AudioImportSection::update(const std::optional<chordpro::MediaLink>& link, bool fileMissing) {
  l10n::WifiAudioMessages wifi{audioCatalog()};
  const bool labelled = link && link->label && !link->label->empty();
  const std::string name = labelled ? *link->label : std::string(wifi.noAudioAddedYet());
  widgets::setBoldText(name_, name);
  path_.set_text(link ? link->identifier : std::string());
  path_.set_visible(link.has_value());
  missing_.set_visible(fileMissing);
  if (fileMissing) missing_.show_all_children();
  fileMissing_ = fileMissing;
  if (!fileMissing) {
    wifiSync_.set_visible(false);
    wifiFailure_.set_visible(false);
  }
}

void AudioImportSection::showWifiSync(bool available, bool running, const std::optional<std::string>& failure) {
  wifiSync_.set_visible(fileMissing_ && (available || running));
  wifiSync_.set_sensitive(!running);
  if (running) {
    auto* spin = Gtk::make_managed<Gtk::Spinner>();
    spin->start();
    wifiSync_.set_image(*spin);
  } else {
    wifiSync_.set_image_from_icon_name("emblem-synchronizing-symbolic", Gtk::ICON_SIZE_BUTTON);
  }
  wifiSync_.get_image()->show();
  wifiFailure_.set_text(failure.value_or(""));
  wifiFailure_.set_visible(fileMissing_ && failure.has_value());
}

void AudioImportSection::setLinkAreaOpen(bool open) {
  linkAreaOpen_ = open;
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::CommonMessages common{audioCatalog()};
  linkToggle_.set_label(std::string(open ? common.closeAction() : audio.pasteAudioLink()));
  linkArea_.set_visible(open);
  if (open) {
    linkArea_.show_all_children();
    onImportState(imports_.state());
    rebuildRecent(recent_.state());
  }
}

void AudioImportSection::submit() {
  if (imports_.state().stage == AudioImportStage::downloading) return;
  const std::string text = chordpro::trim(field_.get_text().raw());
  if (text.empty()) return;
  if (actions_.importFromLink) actions_.importFromLink(text);
}

void AudioImportSection::onImportState(const AudioImportState& s) {
  const bool downloading = s.stage == AudioImportStage::downloading;
  progressBox_.set_visible(downloading);
  if (downloading) {
    progressBox_.show_all_children();
    progress_.set_fraction(s.progress.value_or(0.0));
  }
  download_.set_visible(!downloading);
  const bool failed = s.stage == AudioImportStage::error && s.error.has_value();
  errorRow_.set_visible(failed);
  if (failed) {
    errorRow_.show_all_children();
    error_.set_text(audioDownloadErrorText(*s.error));
    openInBrowser_.set_visible(*s.error == AudioDownloadError::requiresSignIn);
  }
  if (s.stage == AudioImportStage::ready && lastStage_ != AudioImportStage::ready && linkAreaOpen_) {
    field_.set_text("");
    setLinkAreaOpen(false);
  }
  lastStage_ = s.stage;
  applyEnabled();
}

void AudioImportSection::applyEnabled() {
  const bool downloading = imports_.state().stage == AudioImportStage::downloading;
  choose_.set_sensitive(!downloading);
  linkToggle_.set_sensitive(!downloading);
  field_.set_sensitive(!downloading);
  for (auto* child : recentRows_.get_children()) {
    if (auto* row = dynamic_cast<Gtk::Box*>(child)) {
      auto children = row->get_children();
      if (!children.empty()) children.front()->set_sensitive(!downloading);  // the link, not its forget icon
    }
  }
}

void AudioImportSection::rebuildRecent(const std::vector<std::string>& links) {
  for (auto* child : recentRows_.get_children()) {
    recentRows_.remove(*child);
    delete child;
  }
  l10n::FeatureAudioMessages audio{audioCatalog()};
  recentHeading_.set_visible(!links.empty() && linkAreaOpen_);
  for (const auto& link : links) {
    auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* use = Gtk::make_managed<Gtk::Button>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* history = Gtk::make_managed<Gtk::Image>();
    history->set_from_icon_name("document-open-recent-symbolic", Gtk::ICON_SIZE_BUTTON);
    auto* text = Gtk::make_managed<Gtk::Label>(link);
    text->set_xalign(0);
    text->set_lines(2);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_CHAR);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*history, false, false);
    box->pack_start(*text, true, true);
    use->add(*box);
    use->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*use, link);
    use->signal_clicked().connect([this, link] {
      if (imports_.state().stage == AudioImportStage::downloading) return;
      field_.set_text(link);
      field_.set_position(-1);
    });
    auto* forget = Gtk::make_managed<Gtk::Button>();
    forget->set_image_from_icon_name("window-close-symbolic");
    forget->set_relief(Gtk::RELIEF_NONE);
    forget->set_tooltip_text(std::string(audio.forgetAudioLink()));
    widgets::setAccessible(*forget, std::string(audio.forgetAudioLink()));
    forget->signal_clicked().connect([this, link] { forgetRecentAudioUrl(recent_, link); });
    row->pack_start(*use, true, true);
    row->pack_start(*forget, false, false);
    recentRows_.pack_start(*row, false, false);
    row->show_all();
  }
  applyEnabled();
}

}  // namespace qzv::audio::ui
