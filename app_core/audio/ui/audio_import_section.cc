// The song-audio dialog's import section.
#include "audio/ui/audio_import_section.h"

#include "l10n/messages/feature_audio.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"

namespace qzv::audio::ui {
namespace {

void icon(Gtk::Image& image, const char* name) { image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON); }

// Breaks between words where possible, and inside a word that is too long for the line.
void wrapped(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

}  // namespace

// LinkedAudioFetchControls uses this too, for its error row. The result is an owned string, so it
// does not depend on the local message object.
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
  // Reached only by a value that matches no enumerator; it then reads like a network failure. With
  // no default label above, a compiler can still warn about an enumerator that has no case.
  return std::string(audio.audioDownloadFailed());
}

AudioImportSection::AudioImportSection(AudioImportController& imports, RecentAudioUrlsController& recent,
                                       core::WifiFileSync& wifi, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      imports_(imports),
      fetch_(imports, recent, wifi, {.importFromLink = actions.importFromLink, .recheckAudio = actions.recheckAudio}) {
  // The packing order below is the order on screen: header, missing-file line, nearby device,
  // local file, public link. The nearby and link parts belong to fetch_, which has built them in
  // its own constructor by now, so they only need packing here.
  l10n::FeatureAudioMessages audio{audioCatalog()};
  set_name("audio-import-section");

  icon(audioIcon_, "audio-x-generic-symbolic");
  name_.set_xalign(0);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  path_.set_xalign(0);
  // The two-line limit works only together with wrapping and an ellipsis. Wrapping at any
  // character suits paths, which may hold no spaces.
  path_.set_lines(2);
  path_.set_line_wrap(true);
  path_.set_line_wrap_mode(Pango::WRAP_CHAR);
  path_.set_ellipsize(Pango::ELLIPSIZE_END);
  path_.get_style_context()->add_class("qzv-muted");
  // Keeps show_all_children at the end of the constructor from showing an empty path; update()
  // decides when it is visible.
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
  // This also stops show_all from reaching the icon and text inside, so update() has to show those
  // children itself.
  missing_.set_no_show_all(true);
  pack_start(missing_, false, false);
  pack_start(fetch_.nearbyDevice(), false, false);

  icon(folderIcon_, "folder-symbolic");
  localLabel_.set_text(std::string(audio.audioFromLocalFile()));
  localLabel_.set_xalign(0);
  choose_.set_label(std::string(audio.chooseAudioFile()));
  // The handler keeps its own copy of the callback, so it does not depend on the constructor's
  // argument. An empty callback makes the click do nothing.
  choose_.signal_clicked().connect([pick = actions.pickLocalFile] {
    if (pick) pick();
  });
  localRow_.pack_start(folderIcon_, false, false);
  localRow_.pack_start(localLabel_, true, true);
  localRow_.pack_start(choose_, false, false);
  pack_start(localRow_, false, false);
  pack_start(fetch_.linkSection(), false, false);

  // No local file can be chosen while a download runs. The watch handles later changes, and the
  // line after it sets the state at construction.
  watches_.push_back(imports_.watch([this](const AudioImportState& s) {
    choose_.set_sensitive(s.stage != AudioImportStage::downloading);
  }));
  choose_.set_sensitive(imports_.state().stage != AudioImportStage::downloading);
  show_all_children();
}

AudioImportSection::~AudioImportSection() = default;

// Without a link the name falls back to the catalog's text and the path is hidden. A link with a
// missing or empty label gets the same fallback, with its identifier below.
void AudioImportSection::update(const std::optional<chordpro::MediaLink>& link, bool fileMissing) {
  l10n::WifiAudioMessages wifi{audioCatalog()};
  const bool labelled = link && link->label && !link->label->empty();
  const std::string name = labelled ? *link->label : std::string(wifi.noAudioAddedYet());
  widgets::setBoldText(name_, name);
  path_.set_text(link ? link->identifier : std::string());
  path_.set_visible(link.has_value());
  missing_.set_visible(fileMissing);
  if (fileMissing) missing_.show_all_children();
  // The fetch controls need the flag as well: their nearby-device part is visible only while the
  // file is missing.
  fetch_.setFileMissing(fileMissing);
}

}  // namespace qzv::audio::ui
