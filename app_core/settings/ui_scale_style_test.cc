// The UI scale's density, button styles and exempt subtree in the theme's style sheet.
#include "settings/ui_scale_style.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/theme_data.h"

namespace qzv::settings {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(UiScaleStyle, DensityIsFourStepsPerUnitOfScaleClamped) {
  const std::pair<double, double> cases[] = {{1, 0},  {1.25, 1}, {1.5, 2},  {0.5, -2},
                                             {2, 4},  {3, 4},    {0.1, -3.6}, {0, 0}};
  for (auto [scale, density] : cases) EXPECT_DOUBLE_EQ(visualDensity(scale), density) << scale;
}

TEST(UiScaleStyle, ButtonStyleScalesSetSizesOnly) {
  const ButtonStyle style{64, 36, ButtonPadding{16, 8, 16, 8}};
  EXPECT_EQ(scaleButtonStyle(style, 1.5), (ButtonStyle{96, 54, ButtonPadding{24, 12, 24, 12}}));
  EXPECT_EQ(scaleButtonStyle(style, 1), style);
  const ButtonStyle widthOnly{40, std::nullopt, std::nullopt};
  EXPECT_EQ(scaleButtonStyle(widthOnly, 2), (ButtonStyle{80, std::nullopt, std::nullopt}));
  EXPECT_EQ(scaleButtonStyle(std::nullopt, 2), ButtonStyle{});
  EXPECT_EQ(buttonStyleDeclarations(ButtonStyle{96, 54, ButtonPadding{24, 12, 20, 10}}, 2),
            "padding: 12px 20px 10px 24px; min-width: 96px; min-height: 62px; ");
}

TEST(UiScaleStyle, ThemeSheetCarriesDensityAndTheExemptSubtree) {
  const auto data = bareThemeData(Brightness::light);
  const std::string standard = appThemeCss(data, 1);
  EXPECT_THAT(standard, HasSubstr("button { font-size: 13px; font-weight: 400; padding: 6px 10px 6px 10px; "
                                  "min-width: 28px; min-height: 18px;"));
  EXPECT_THAT(standard, Not(HasSubstr(kUiScaleExemptClass)));

  // 1.5: sizes x 1.5 and two density steps on the minimum heights.
  const std::string large = appThemeCss(data, 1.5);
  EXPECT_THAT(large, HasSubstr("padding: 9px 15px 9px 15px; min-width: 42px; min-height: 35px;"));
  EXPECT_THAT(large, HasSubstr("min-height: 35px; }"));  // entries
  EXPECT_THAT(large, HasSubstr(".qzv-ui-scale-exempt { font-size: 14px; }"));
  EXPECT_THAT(large, HasSubstr(".qzv-ui-scale-exempt .qzv-headline-large { font-size: 32px; }"));
  EXPECT_THAT(large, HasSubstr(".qzv-ui-scale-exempt button { min-height: 27px; }"));

  // 0.5: density -2 takes 8 pixels off.
  EXPECT_THAT(appThemeCss(data, 0.5), HasSubstr("min-width: 14px; min-height: 1px;"));
  // A small scale never yields a negative minimum height, which GTK would reject with the whole sheet.
  EXPECT_THAT(appThemeCss(data, 0.35), Not(HasSubstr("min-height: -")));
}

}  // namespace
}  // namespace qzv::settings
