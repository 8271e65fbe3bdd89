/*
 * Models the monitor's CommData text and the window's fitting arithmetic. Append keeps a rolling
 * tail of at most kMaxText characters through a start offset into a larger buffer and a running
 * line-feed count. It then passes each piece to the presenter and, unless frozen, refits the
 * window and recomputes the scroll. FitEchoWindow converts pixel sizes to twips at 15 per pixel
 * after applying minimum sizes.
 */
#include "core/monitor.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"

namespace tessamon {

namespace {

constexpr int kTwipsPerPixel = 15;
// Places and sizes of the window's elements, in twips.
constexpr int kCommDataLeft = 240;
constexpr int kCommDataTop = 600;
constexpr int kFreezeLeft = 5040;
constexpr int kFreezeWidth = 855;
constexpr int kLineTwips = 193;

int CountLineFeeds(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

EchoLayout FitEchoWindow(int height_px, int width_px) {
  EchoLayout layout{};
  // Minimums: 600/15+5 = 45 px high and (5040+855)/15+5 = 398 px wide.
  const int min_height = kCommDataTop / kTwipsPerPixel + 5;
  const int min_width = (kFreezeLeft + kFreezeWidth) / kTwipsPerPixel + 5;
  layout.height_px = std::max(height_px, min_height);
  layout.width_px = std::max(width_px, min_width);
  // Example with the default 210 × 561 px: height 3150−600−400 = 2150 twips, and width
  // 8415−240−300 = 7875 twips.
  layout.text_height_twips = layout.height_px * kTwipsPerPixel - kCommDataTop - 400;
  layout.text_width_twips = layout.width_px * kTwipsPerPixel - kCommDataLeft - 300;
  // Continuing the example: (2150−870)/193 ≈ 6.63, which gives 7 visible lines.
  layout.visible_lines =
      static_cast<int>(RoundHalfEven((layout.text_height_twips - 870) / double{kLineTwips}));
  return layout;
}

int EchoScrollLines(int line_count, int caret_line, int visible_lines) {
  if (line_count <= visible_lines) return 0;
  return line_count - caret_line - visible_lines - 1;
}

void EchoWindow::Append(std::string_view text) {
  if (!loaded_) loaded_ = true;
  buffer_.append(text);
  line_feeds_ += CountLineFeeds(text);
  // Example: a 10050-character tail from start 0 moves start_ to 50 and subtracts the line feeds
  // of those 50 characters. The erase happens only once start_ reaches kMaxText.
  if (buffer_.size() - start_ > kMaxText) {
    const size_t new_start = buffer_.size() - kMaxText;
    line_feeds_ -= CountLineFeeds(std::string_view(buffer_).substr(start_, new_start - start_));
    start_ = new_start;
    if (start_ >= kMaxText) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }
  // The presenter sees the piece even while the window is frozen.
  if (presenter_) presenter_(text);
  if (freeze_) return;
  try {
    // The clamped size is written back, so a window below the minimum grows to it.
    const EchoLayout layout = FitEchoWindow(height_px, width_px);
    height_px = layout.height_px;
    width_px = layout.width_px;
    visible_lines = layout.visible_lines;
    // The text was replaced, so the caret sits on the first line.
    scrolled_lines = EchoScrollLines(LineCount(), 1, visible_lines);
  } catch (const std::exception& error) {
    LogFailure(" ScrollEchoWindows: ", error);
  }
}

void EchoWindow::SetOpenStatus(std::string status) {
  open_status_ = std::move(status);
}

void EchoWindow::Show() {
  loaded_ = true;
  visible_ = true;
}

// The freeze switch and the open status survive an unload.
void EchoWindow::Unload() {
  buffer_.clear();
  start_ = 0;
  line_feeds_ = 0;
  loaded_ = false;
  visible_ = false;
}

EchoWindow& GetEchoWindow() {
  static EchoWindow window;
  return window;
}

}  // namespace tessamon
