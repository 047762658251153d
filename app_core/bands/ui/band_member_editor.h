// The editor of one line-up entry (a dialog; with no entry it adds one): name, linked artist,
// role text and, for an account's entry with an artist, that artist's e-mail, looked up when it
// opens; and the error banner that a failed add (or any failure of adding people) shows.
#pragma once

#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/task.h"
#include "database/rows.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

// `showShareErrorBanner`: the transient notice shown now hidden, then the top banner with an error
// icon, the sentence of `mapShareError` and a dismiss button.
void showShareErrorBanner(Gtk::Widget& context, std::exception_ptr error);
// The same on a given screen's layer.
void showShareErrorBanner(widgets::OverlayLayer& layer, const l10n::AppLocalizations& catalog, std::exception_ptr error);

// `BandMemberEditor`: add mode without an entry, edit mode with one.
class BandMemberEditor : public Gtk::Dialog {
 public:
  BandMemberEditor(core::Container& services, const Gtk::Widget& context, std::string bandId,
                   std::optional<database::BandMember> entry);
  ~BandMemberEditor() override;
  bool addMode() const { return !entry_; }
  Gtk::Entry& nameField() { return name_; }
  Gtk::Entry& roleField() { return role_; }
  Gtk::Entry& emailField() { return email_; }
  Gtk::ComboBoxText& artistChooser() { return artists_; }
  Gtk::Button& saveButton() { return *save_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  const std::optional<std::string>& chosenArtistId() const { return artistId_; }
  // True once the artists are listed and the opening lookups are done.
  bool ready() const { return artistsLoaded_ && lookups_ == 0; }
  // Chooses the artist as the chooser does (none: the no-artist item).
  void chooseArtist(const std::optional<std::string>& artistId);

  // 2.117's lookups when the form opens: the artist of the entry's account made the linked one,
  // and the linked artist's e-mail put into its field.
  core::Task<void> linkArtistOfAccount(std::string accountId);
  core::Task<void> loadLinkedArtistEmail(std::string artistId);

 private:
  void buildFields();
  void fillArtists();
  void showEmailField();
  void updateSave();
  core::Task<void> loadArtists();
  core::Task<void> save();
  core::Task<void> saveNew(std::string name, std::optional<std::string> role);
  core::Task<void> saveEdit(std::string name, std::optional<std::string> role);
  core::Container& services_;
  std::string bandId_;
  std::optional<database::BandMember> entry_;
  std::optional<std::string> artistId_;
  std::string loadedEmail_;
  std::vector<database::Artist> myArtists_;
  bool artistsLoaded_ = false, filling_ = false, busy_ = false;
  int lookups_ = 0;
  Gtk::Entry name_, role_, email_;
  Gtk::Label nameHint_, emailLabel_;
  Gtk::Stack artistArea_;
  Gtk::ComboBoxText artists_;
  Gtk::Spinner artistsLoading_;
  Gtk::Label artistsError_;
  Gtk::Button* save_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  widgets::NoticeTarget notice_;  // the screen's, the editor opened over it
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// Opens the editor over the context's screen and waits until it closed.
core::Task<void> openBandMemberEditor(Gtk::Widget& context, core::Container& services, std::string bandId,
                                      std::optional<database::BandMember> entry);

}  // namespace qzv::bands::ui
