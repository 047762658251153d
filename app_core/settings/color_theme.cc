// The sixteen built-in colour themes (eight light, eight dark), their lookup by id, their labels,
// and the interpolation used while the application moves from one theme to another.
#include "settings/color_theme.h"

#include <array>
#include <cmath>

namespace qzv::settings {

namespace {

// Holds the built-in themes as compile-time rows of text pointers and packed colours, and turns
// them into ColorTheme values on first use. lights() and darks() each convert their table once and
// keep the result, so the list functions and the lookups by id hand out views and references into
// the same two arrays. A failed lookup falls back to the first entry, which makes the row order
// part of the behaviour. Labels are not carried into ColorTheme: colorThemeLabels reads them
// straight from the rows. ColorTheme::lerp works on finished themes and touches neither table.
struct ThemeRow {
  const char* id;
  const char* labelKey;
  const char* label;
  core::Argb c[13];
};

// Initialises by position, so the arguments must follow the field order of ColorTheme, with the
// brightness third because it is no part of the row. The colours share one type, so two swapped
// indexes would still compile and show up only as wrong colours.
ColorTheme fromRow(const ThemeRow& r, Brightness b) {
  return ColorTheme{r.id,   r.labelKey, b,      r.c[0], r.c[1], r.c[2],  r.c[3],  r.c[4], r.c[5],
                    r.c[6], r.c[7],     r.c[8], r.c[9], r.c[10], r.c[11], r.c[12]};
}

// Colour order: background, foreground, accent, onAccent, accentContainer, onAccentContainer,
// outline, panel, panelRaised, border, borderStrong, bodyText, mutedText.
constexpr ThemeRow kLight[] = {
    {"tamberloLight", "colorThemeTamberloLight", "Tamberlo Korvel-light",
     {0xFFFFF9F2, 0xFF1E201C, 0xFF2D6A4E, 0xFFFFFFFF, 0xFFBFE8D2, 0xFF054530, 0xFF7A756D, 0xFFF5F0E9, 0xFFF0EBE3,
      0xFFE0D9CF, 0xFFE0D9CF, 0xFF8A8580, 0xFFB0ABA5}},
    {"solarizedLight", "colorThemeSolarizedLight", "solarized-light",
     {0xFFFDF6E3, 0xFF586E75, 0xFF268BD2, 0xFFFFFFFF, 0xFFEEE8D5, 0xFF000000, 0xFF93A1A1, 0xFFF6F1DF, 0xFFF1ECDB,
      0xFFDCDBCD, 0xFFCCCDC2, 0xFF9DA7A3, 0xFFBEC2B9}},
    {"gruvboxLight", "colorThemeTerraLight", "terra-light",
     {0xFFFBF1C7, 0xFF3C3836, 0xFFAF3A03, 0xFFFFFFFF, 0xFFEBDBB2, 0xFF000000, 0xFFA89984, 0xFFF3EAC1, 0xFFEEE4BD,
      0xFFD5CCAA, 0xFFC2BA9C, 0xFF8C8673, 0xFFB2AB90}},
    {"draculaLight", "colorThemeDraculaLight", "dracula-light",
     {0xFFFFFBEB, 0xFF1F1F1F, 0xFF644AC9, 0xFFFFFFFF, 0xFFCFCFDE, 0xFF000000, 0xFF6C664B, 0xFFF6F2E3, 0xFFEFECDD,
      0xFFD2CFC2, 0xFFBCB9AE, 0xFF7D7B75, 0xFFAAA79D}},
    {"oneLight", "colorThemeOneLight", "one-light",
     {0xFFFAFAFA, 0xFF383A42, 0xFF50535A, 0xFFFFFFFF, 0xFFECEEF1, 0xFF000000, 0xFFA0A1A7, 0xFFF2F2F3, 0xFFECEDED,
      0xFFD3D4D5, 0xFFC0C0C3, 0xFF898B8F, 0xFFB0B1B4}},
    {"catppuccinLight", "colorThemeOptimistiqueLight", "optimistique-light",
     {0xFFEFF1F5, 0xFF4C4F69, 0xFF1E66F5, 0xFFFFFFFF, 0xFFCCD0DA, 0xFF000000, 0xFF9CA0B0, 0xFFE8EBEF, 0xFFE4E6EB,
      0xFFCED1D9, 0xFFBEC0CB, 0xFF9093A4, 0xFFB1B3C0}},
    {"everforestLight", "colorThemeEverforestLight", "everforest-light",
     {0xFFFDF6E3, 0xFF5C6A72, 0xFF8DA101, 0xFFFFFFFF, 0xFFEFEBD4, 0xFF000000, 0xFFA6B0A0, 0xFFF7F0DE, 0xFFF2ECDB,
      0xFFDDDACC, 0xFFCDCCC1, 0xFFA0A5A1, 0xFFC0C1B8}},
    {"githubLight", "colorThemeOceanLight", "ocean-light",
     {0xFFFFFFFF, 0xFF1F2328, 0xFF0969DA, 0xFFFFFFFF, 0xFFF6F8FA, 0xFF000000, 0xFFD1D9E0, 0xFFF6F6F6, 0xFFEFF0F0,
      0xFFD2D3D4, 0xFFBCBDBE, 0xFF7D7F82, 0xFFAAABAD}},
};

// The first row is the fallback of findIn. Its last four colours are translucent white and so
// depend on what they are drawn over: 0x3DFFFFFF has alpha 61 of 255, about 24 percent. The
// colours of the other rows are opaque.
constexpr ThemeRow kDark[] = {
    {"tamberloDark", "colorThemeTamberloDark", "Tamberlo Korvel-dark",
     {0xFF121510, 0xFFE2E8E3, 0xFF8DD5B2, 0xFF003826, 0xFF0D4A32, 0xFFB8F0D4, 0xFF8A938C, 0xFF1C1C1E, 0xFF2C2C2E,
      0x3DFFFFFF, 0x4DFFFFFF, 0xB3FFFFFF, 0x62FFFFFF}},
    {"solarizedDark", "colorThemeSolarizedDark", "solarized-dark",
     {0xFF002B36, 0xFF93A1A1, 0xFF268BD2, 0xFFFFFFFF, 0xFF073642, 0xFFFFFFFF, 0xFF586E75, 0xFF06303A, 0xFF0A333D,
      0xFF1D434B, 0xFF2C4E56, 0xFF556F74, 0xFF38585F}},
    {"gruvboxDark", "colorThemeTerraDark", "terra-dark",
     {0xFF282828, 0xFFEBDBB2, 0xFFFE8019, 0xFF000000, 0xFF3C3836, 0xFFFFFFFF, 0xFF665C54, 0xFF302F2E, 0xFF363532,
      0xFF4F4C44, 0xFF625E51, 0xFF999078, 0xFF726C5C}},
    {"draculaDark", "colorThemeDraculaDark", "dracula-dark",
     {0xFF282A36, 0xFFF8F8F2, 0xFFBD93F9, 0xFF000000, 0xFF44475A, 0xFFFFFFFF, 0xFF6272A4, 0xFF30323E, 0xFF373843,
      0xFF52535C, 0xFF66686E, 0xFFA1A1A3, 0xFF77787D}},
    {"oneDark", "colorThemeOneDark", "one-dark",
     {0xFF282C34, 0xFFABB2BF, 0xFF61AFEF, 0xFF000000, 0xFF2C313C, 0xFFFFFFFF, 0xFF5C6370, 0xFF2D313A, 0xFF31353E,
      0xFF424750, 0xFF4F545E, 0xFF747A85, 0xFF5A5F69}},
    {"catppuccinDark", "colorThemeOptimistiqueDark", "optimistique-dark",
     {0xFF1E1E2E, 0xFFCDD6F4, 0xFF89B4FA, 0xFF000000, 0xFF313244, 0xFFFFFFFF, 0xFF6C7086, 0xFF252536, 0xFF2A2B3C,
      0xFF414356, 0xFF525569, 0xFF8489A1, 0xFF606479}},
    {"everforestDark", "colorThemeEverforestDark", "everforest-dark",
     {0xFF2D353B, 0xFFD3C6AA, 0xFFA7C080, 0xFF000000, 0xFF3D484D, 0xFFFFFFFF, 0xFF859289, 0xFF343B3F, 0xFF393F43,
      0xFF4E5251, 0xFF5F605C, 0xFF8D897B, 0xFF6C6C65}},
    {"githubDark", "colorThemeDeepseaDark", "deepsea-dark",
     {0xFF0D1117, 0xFFE6EDF3, 0xFF58A6FF, 0xFF000000, 0xFF161B22, 0xFFFFFFFF, 0xFF30363D, 0xFF161A20, 0xFF1C2026,
      0xFF383D43, 0xFF4E5359, 0xFF8B9197, 0xFF5F656B}},
};

// N is deduced from the table, while the return types of lights() and darks() state 8, so a table
// of another length stops compiling there.
template <std::size_t N>
std::array<ColorTheme, N> build(const ThemeRow (&rows)[N], Brightness b) {
  std::array<ColorTheme, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = fromRow(rows[i], b);
  return out;
}

// The static is filled on the first call and not changed afterwards, so references and spans into
// it stay valid until statics are destroyed at exit.
const std::array<ColorTheme, 8>& lights() {
  static const auto list = build(kLight, Brightness::light);
  return list;
}
const std::array<ColorTheme, 8>& darks() {
  static const auto list = build(kDark, Brightness::dark);
  return list;
}

// A missing id and an unknown one both end at the first entry. Only the given list is searched:
// "solarizedDark" looked up among the light themes yields "tamberloLight".
const ColorTheme& findIn(const std::array<ColorTheme, 8>& list, const std::optional<std::string>& id) {
  if (id) {
    for (const auto& t : list) {
      if (t.id == *id) return t;
    }
  }
  return list[0];
}

}  // namespace

ColorTheme ColorTheme::lerp(const ColorTheme& a, const ColorTheme* b, double t) {
  if (!b) return a;
  // Copying a whole theme settles id, labelKey and brightness; the colours copied along are
  // overwritten below. At t = 0.5 the result already carries the id of `b` while its colours are
  // only halfway there.
  ColorTheme out = (std::isnan(t) || t >= 0.5) ? *b : a;
  // A t that is not a number counts as 1.0 here, in line with the choice of `b` above, so identity
  // and colours agree.
  auto mix = [&](core::Argb ColorTheme::*f) { out.*f = core::lerpArgb(a.*f, b->*f, std::isnan(t) ? 1.0 : t); };
  // A colour field left out of this list would jump at t = 0.5 instead of fading.
  for (auto f : {&ColorTheme::background, &ColorTheme::foreground, &ColorTheme::accent, &ColorTheme::onAccent,
                 &ColorTheme::accentContainer, &ColorTheme::onAccentContainer, &ColorTheme::outline,
                 &ColorTheme::panel, &ColorTheme::panelRaised, &ColorTheme::border, &ColorTheme::borderStrong,
                 &ColorTheme::bodyText, &ColorTheme::mutedText}) {
    mix(f);
  }
  return out;
}

std::span<const ColorTheme> lightThemeList() { return lights(); }
std::span<const ColorTheme> darkThemeList() { return darks(); }

const ColorTheme& lightColorThemes(const std::optional<std::string>& id) { return findIn(lights(), id); }
const ColorTheme& darkColorThemes(const std::optional<std::string>& id) { return findIn(darks(), id); }

std::string colorThemeLabels(const std::string& labelKey) {
  // The tables decay to plain pointers here and lose their length, so the literal 8 below has to
  // match both of them.
  for (const auto* rows : {kLight, kDark}) {
    for (std::size_t i = 0; i < 8; ++i) {
      if (labelKey == rows[i].labelKey) return rows[i].label;
    }
  }
  return labelKey;
}

}  // namespace qzv::settings
