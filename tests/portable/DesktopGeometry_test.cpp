#include <gtest/gtest.h>

#include <cstdint>

#include "desktop/portable/Gradient.h"
#include "desktop/portable/WindowPlacement.h"

namespace {

TEST(DesktopGeometry, MessageFormCorner) {
  const PixelPoint inHost = MessageFormInHost(1024, 585);
  EXPECT_EQ(inHost.x, 417);
  EXPECT_EQ(inHost.y, 57);
  const PixelPoint onDesktop = MessageFormOnDesktop(1280, 585);
  EXPECT_EQ(onDesktop.x, 675);
  EXPECT_EQ(onDesktop.y, 20);
  EXPECT_EQ(MessageFormInHost(500, 585).x, -107);  // a narrow host window puts it past the left edge
}

TEST(DesktopGeometry, PanelWidensOnlyBeyondItsNaturalWidth) {
  EXPECT_EQ(PanelOuterWidth(190, 200), 200);
  EXPECT_EQ(PanelOuterWidth(190, 190), 190);
  EXPECT_EQ(PanelOuterWidth(190, 100), 190);
  EXPECT_EQ(PanelOuterWidth(190, -5), 190);
}

TEST(DesktopGeometry, PanelTakesTheWorkAreaCutToTheMdiClient) {
  const struct {
    PixelRect workArea;
    int width, mdiHeight;
    PixelRect expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, 200, 700, {0, 0, 200, 700}},       // MDI client shorter than the work area
      {{0, 0, 1280, 600}, 200, 700, {0, 0, 200, 600}},        // work area shorter
      {{60, 40, 1280, 1024}, 190, 700, {60, 40, 250, 700}},   // taskbar at the left and at the top
      {{0, 800, 1280, 1024}, 190, 700, {0, 800, 190, 1024}},  // nothing of it would show: uncut
      {{0, 0, 1280, 1024}, 190, 0, {0, 0, 190, 1024}},
  };
  for (const auto& c : cases) {
    const PixelRect r = PanelBounds(c.workArea, c.width, c.mdiHeight);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST(DesktopGeometry, GradientMeetsBothColoursAndRunsBetweenThem) {
  const uint32_t start = 0x0071B8FF, end = 0x0000274F;
  EXPECT_EQ(GradientColour(start, end, 0, 184), start);
  EXPECT_EQ(GradientColour(start, end, 183, 184), end);
  EXPECT_EQ(GradientColour(start, end, -3, 184), start);
  EXPECT_EQ(GradientColour(start, end, 500, 184), end);
  EXPECT_EQ(GradientColour(start, end, 0, 1), start);
  EXPECT_EQ(GradientColour(0x000000, 0xFFFFFF, 1, 3), 0x808080u);  // 127.5 rounds up
  EXPECT_EQ(GradientColour(0xFFFFFF, 0x000000, 1, 3), 0x7F7F7Fu);  // and down, going the other way
  uint32_t previousRed = 0x100;
  for (int x = 0; x < 184; ++x) {
    const uint32_t c = GradientColour(start, end, x, 184);
    const uint32_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = c >> 16;
    EXPECT_LE(red, previousRed);
    EXPECT_TRUE(red >= 0x4F && red <= 0xFF && green >= 0x27 && green <= 0xB8 && blue <= 0x71) << x;
    previousRed = red;
  }
}

TEST(DesktopGeometry, PositionClampsAndFills) {
  const struct {
    int position, clamped, filled;
  } cases[] = {{-5, 0, 0},    {0, 0, 0},       {1, 1, 1},      {50, 50, 92},
               {99, 99, 182}, {100, 100, 184}, {150, 100, 184}};
  for (const auto& c : cases) {
    EXPECT_EQ(ClampPosition(c.position, 0, 100), c.clamped) << c.position;
    EXPECT_EQ(FilledWidth(c.position, 0, 100, 184), c.filled) << c.position;
  }
  EXPECT_EQ(FilledWidth(5, 5, 5, 184), 0);  // an empty range fills nothing
  EXPECT_EQ(FilledWidth(INT32_MAX, INT32_MIN, INT32_MAX, 1000), 1000);
}

}  // namespace
