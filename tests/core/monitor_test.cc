/*
 * Tests the echo window that shows received text. It keeps only the last kMaxText characters while
 * its presenter sees every piece whole, and it counts the lines in the kept text. Freezing stops
 * refitting, and unloading empties and hides it. Separate functions fit the window's layout in
 * twips at 15 per pixel and work out how far to scroll.
 */
#include "core/monitor.h"

#include <gtest/gtest.h>

namespace tessamon {
namespace {

TEST(EchoWindow, KeepsTheLastTenThousandCharactersAndMirrorsEachPiece) {
  EchoWindow window;
  std::string mirrored;
  window.SetPresenter([&](std::string_view text) { mirrored += text; });
  window.Append(std::string(9990, 'a'));
  window.Append("0123456789ABCDEF");
  // 9990 + 16 = 10006 characters arrive, so the first six are dropped.
  EXPECT_EQ(window.CommData().size(), EchoWindow::kMaxText);
  EXPECT_TRUE(window.CommData().ends_with("0123456789ABCDEF"));
  EXPECT_EQ(window.CommData().substr(0, 2), "aa");
  EXPECT_EQ(mirrored.size(), 9990u + 16u);
}

TEST(EchoWindow, LineCountFollowsTheKeptText) {
  EchoWindow window;
  for (int i = 0; i < 5000; ++i) window.Append("\r\n12:00:00 |  R1234\r");
  // 20 characters a piece: the kept 10000 characters hold 500 line feeds.
  EXPECT_EQ(window.CommData().size(), EchoWindow::kMaxText);
  // 500 line feeds give 501 lines, and empty text counts as one line.
  EXPECT_EQ(window.LineCount(), 501);
  EXPECT_TRUE(window.CommData().starts_with("\r\n12:00:00"));
  window.Unload();
  EXPECT_EQ(window.LineCount(), 1);
}

TEST(EchoWindow, FreezeKeepsDataButStopsFittingAndScrolling) {
  EchoWindow window;
  window.height_px = 10;
  window.SetFreeze(true);
  window.Append("x\r\ny");
  EXPECT_EQ(window.CommData(), "x\r\ny");
  EXPECT_EQ(window.height_px, 10);
  window.SetFreeze(false);
  window.Append("\r\nz");
  // Once unfrozen, the next append refits the window, raising the 10 px height to the 45 px
  // minimum.
  EXPECT_EQ(window.height_px, 600 / 15 + 5);
}

TEST(EchoWindow, ClosingLosesTheText) {
  EchoWindow window;
  window.Show();
  window.Append("old");
  window.Unload();
  EXPECT_FALSE(window.Visible());
  // Appending after an unload loads the window again but does not show it.
  window.Append("new");
  EXPECT_EQ(window.CommData(), "new");
  EXPECT_TRUE(window.Loaded());
  EXPECT_FALSE(window.Visible());
}

TEST(EchoWindowLayout, MinimumSizeAndVisibleLines) {
  // The initial window: 3150 x 8415 twips = 210 x 561 pixels.
  const EchoLayout initial = FitEchoWindow(210, 561);
  EXPECT_EQ(initial.text_height_twips, 210 * 15 - 600 - 400);
  EXPECT_EQ(initial.text_width_twips, 561 * 15 - 240 - 300);
  EXPECT_EQ(initial.visible_lines, 7);  // (2150 - 870) / 193 = 6.63
  const EchoLayout tiny = FitEchoWindow(1, 1);
  EXPECT_EQ(tiny.height_px, 45);  // top of CommData (40 px) + 5
  EXPECT_EQ(tiny.width_px, 398);  // right edge of Freeze (393 px) + 5
  // When all 5 lines fit in 7 visible ones, there is nothing to scroll.
  EXPECT_EQ(EchoScrollLines(5, 1, 7), 0);
  EXPECT_EQ(EchoScrollLines(20, 1, 7), 11);
}

}  // namespace
}  // namespace tessamon
