// What the band screens share: a dialog shown over the navigator and awaited, and a style of a
// widget's own.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/cssprovider.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::bands::ui {

inline const l10n::AppLocalizations& bandCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }


// Shows the dialog over the context's navigator and waits for its result (empty when it closed
// without one).
inline core::Task<std::any> runBandDialog(Gtk::Widget& context, std::unique_ptr<Gtk::Dialog> dialog) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  auto& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_return co_await std::move(result);
}

// Gives the widget a style of its own (its rules written for its node, "button { ... }").
inline void styleBandWidget(Gtk::Widget& widget, const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace qzv::bands::ui
