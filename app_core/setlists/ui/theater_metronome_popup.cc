// The metronome card of theater mode.
#include "setlists/ui/theater_metronome_popup.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "audio/metronome_controller.h"
#include "audio/ui/metronome_controls.h"
#include "core/container.h"
#include "setlists/setlist_run.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::setlists {
namespace {

// Shows one floating card at a time over an overlay layer, with a transparent barrier behind it
// that takes presses outside. Opening first closes the previous card, then places, builds and
// styles the new one, hands both widgets to the layer and records them in a single shared slot.
// Closing and lookup work from that slot and check that the layer is still alive before they use
// it.
constexpr double kCardWidth = 320;
constexpr double kCardHeight = 260;
constexpr std::chrono::milliseconds kOpening{200};

// The card shown now: the barrier over the whole layer and the card with the panel, both owned by
// the layer (they go with it).
struct OpenCard {
  widgets::OverlayLayer* layer = nullptr;
  // Tested before the raw pointers here are used, since they dangle once the layer is gone.
  core::AliveToken layerAlive;
  Gtk::EventBox* barrier = nullptr;
  Gtk::ScrolledWindow* card = nullptr;
};

std::optional<OpenCard>& openCard() {
  static std::optional<OpenCard> card;
  return card;
}

void styleCard(Gtk::Widget& card) {
  // Built on the first call and shared by every later card; the raised priority lets these rules
  // win over application-level ones.
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data(".qzv-metronome-card { border-radius: 10px; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.3); }");
    return p;
  }();
  auto style = card.get_style_context();
  style->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  style->add_class("qzv-popover");
  style->add_class("qzv-metronome-card");
}

// The card fades in over the opening time on its frame clock (at once when the desktop turns
// animations off).
void fadeIn(Gtk::Widget& card) {
  if (auto settings = Gtk::Settings::get_default()) {
    gboolean animations = TRUE;
    g_object_get(settings->gobj(), "gtk-enable-animations", &animations, nullptr);
    // Leaves before the opacity is set to zero, so the card is fully visible at once.
    if (!animations) return;
  }
  card.set_opacity(0.0);
  const auto start = std::chrono::steady_clock::now();
  card.add_tick_callback([&card, start](const Glib::RefPtr<Gdk::FrameClock>&) {
    // A ratio of durations, not seconds: 50 ms after the start gives 0.05 s / 200 ms = 0.25.
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start) / kOpening;
    card.set_opacity(std::min(t, 1.0));
    // Returning false ends the tick callback, after a late frame has been capped at full opacity.
    return t < 1.0;
  });
}

}  // namespace

void closeTheaterMetronomePopup() {
  // Empties the slot before the widgets are removed, so a second close finds nothing to do.
  auto open = std::exchange(openCard(), std::nullopt);
  if (!open || !open->layerAlive) return;
  open->layer->removeFloating(*open->card);
  open->layer->removeFloating(*open->barrier);
}

Gtk::Widget* theaterMetronomePopup(const widgets::OverlayLayer& layer) {
  const auto& open = openCard();
  // The alive test also matters for the comparison: a new layer could reuse a dead one's address.
  return open && open->layerAlive && open->layer == &layer ? open->card : nullptr;
}

void showTheaterMetronomePopup(Gtk::Widget& button) {
  // Runs before the layer lookup, so a button outside any layer still closes the old card.
  closeTheaterMetronomePopup();
  auto* layer = widgets::OverlayLayer::of(button);
  if (!layer) return;
  int x = 0, y = 0;
  button.translate_coordinates(*layer, 0, 0, x, y);
  const PopupPlace place = theaterMetronomePopupPlace(x, y, button.get_allocated_width(), button.get_allocated_height(),
                                                      layer->get_allocated_width());
  OpenCard open{layer, layer->aliveToken(), Gtk::make_managed<Gtk::EventBox>(), Gtk::make_managed<Gtk::ScrolledWindow>()};
  open.barrier->set_visible_window(false);
  open.barrier->add_events(Gdk::BUTTON_PRESS_MASK);
  open.barrier->signal_button_press_event().connect([](GdkEventButton*) {
    // Closed once the press has been handled: the barrier is the widget that receives it.
    Glib::signal_idle().connect_once([] { closeTheaterMetronomePopup(); });
    return true;
  });
  auto* panel = Gtk::make_managed<audio::ui::MetronomePanel>(audio::metronomeController());
  panel->set_border_width(12);
  // A panel taller than the card scrolls vertically; its width is never scrolled.
  open.card->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  open.card->add(*panel);
  styleCard(*open.card);
  open.card->show_all();
  fadeIn(*open.card);
  layer->addFloating(*open.barrier, widgets::Rect{0, 0, static_cast<double>(layer->get_allocated_width()),
                                                  static_cast<double>(layer->get_allocated_height())});
  layer->addFloating(*open.card, widgets::Rect{place.left, place.top, kCardWidth, kCardHeight});
  openCard() = open;
}

void registerTheaterMetronomePopup(core::Container& container) {
  container.get<audio::ui::TheaterMetronomePopupLink>().show = [](Gtk::Widget& button) {
    showTheaterMetronomePopup(button);
  };
}

}  // namespace qzv::setlists
