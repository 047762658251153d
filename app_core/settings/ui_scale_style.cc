// What the UI scale does to the theme beyond text sizes.
#include "settings/ui_scale_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace qzv::settings {

namespace {
std::string pxText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpx", std::round(v * 100.0) / 100.0);
  return buf;
}
}  // namespace

double visualDensity(double uiScale) {
  if (!std::isfinite(uiScale) || uiScale <= 0) return 0;
  return std::clamp((uiScale - 1) * 4, -4.0, 4.0);
}

ButtonStyle scaleButtonStyle(const std::optional<ButtonStyle>& style, double uiScale) {
  ButtonStyle out = style.value_or(ButtonStyle{});
  if (uiScale == 1 || !std::isfinite(uiScale) || uiScale <= 0) return out;
  if (out.minWidth) *out.minWidth *= uiScale;
  if (out.minHeight) *out.minHeight *= uiScale;
  if (out.padding) {
    auto& p = *out.padding;
    p = {p.left * uiScale, p.top * uiScale, p.right * uiScale, p.bottom * uiScale};
  }
  return out;
}

std::string buttonStyleDeclarations(const ButtonStyle& style, double density) {
  std::ostringstream css;
  if (style.padding) {
    const auto& p = *style.padding;
    css << "padding: " << pxText(p.top) << " " << pxText(p.right) << " " << pxText(p.bottom) << " " << pxText(p.left) << "; ";
  }
  if (style.minWidth) css << "min-width: " << pxText(*style.minWidth) << "; ";
  if (style.minHeight) css << "min-height: " << pxText(std::max(0.0, *style.minHeight + density * kDensityStep)) << "; ";
  return css.str();
}

std::string uiScaleExemptionCss(double uiScale, std::initializer_list<ExemptTextSize> textSizes,
                                double buttonMinHeight, double entryMinHeight) {
  if (uiScale == 1 || !std::isfinite(uiScale) || uiScale <= 0) return {};
  const std::string scope = std::string(".") + kUiScaleExemptClass;
  std::ostringstream css;
  for (const auto& t : textSizes) {
    css << (t.selector[0] ? scope + " " + t.selector : scope) << " { font-size: " << pxText(t.size) << "; }\n";
  }
  // The button's own scaled size stays; only the density's steps come off.
  css << scope << " button { min-height: " << pxText(buttonMinHeight * uiScale) << "; }\n";
  css << scope << " entry { min-height: " << pxText(entryMinHeight * uiScale) << "; }\n";
  return css.str();
}

}  // namespace qzv::settings
