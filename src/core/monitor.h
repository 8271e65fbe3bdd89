// The monitor window's model: the echoed link data, the freeze switch and the link status text.
// A presenter (the desktop window, or standard output with --monitor) shows it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessamon {

class EchoWindow {
 public:
  static constexpr size_t kMaxText = 10000;
  static constexpr const char* kCaption = "Sonar Data Monitor Window";

  // Appends to the CommData text, keeping its last 10000 characters, and fits and scrolls the
  // window unless frozen. The presenter sees every appended piece.
  void Append(std::string_view text);
  std::string_view CommData() const { return std::string_view(buffer_).substr(start_); }
  // Lines of the CommData text (one more than its line feeds).
  int LineCount() const { return line_feeds_ + 1; }

  bool Freeze() const { return freeze_; }
  void SetFreeze(bool freeze) { freeze_ = freeze; }

  const std::string& OpenStatus() const { return open_status_; }
  void SetOpenStatus(std::string status);

  bool Loaded() const { return loaded_; }
  bool Visible() const { return visible_; }
  void Load() { loaded_ = true; }
  void Show();
  // Closing loses the text; the next data loads the window again, hidden.
  void Unload();

  // Called with each appended piece and each status change (the headless presenter mirrors them
  // to standard output).
  using Presenter = std::function<void(std::string_view appended)>;
  void SetPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

  // Window size in pixels and the result of the last fit.
  int height_px = 3150 / 15;
  int width_px = 8415 / 15;
  int visible_lines = 0;
  int scrolled_lines = 0;

 private:
  // The text is the tail of buffer_ from start_; the dropped head is compacted away only once it
  // outgrows the text, so an append costs the length of the piece, not of the whole text.
  std::string buffer_;
  size_t start_ = 0;
  int line_feeds_ = 0;
  std::string open_status_;
  bool freeze_ = false;
  bool loaded_ = false;
  bool visible_ = false;
  Presenter presenter_;
};

EchoWindow& GetEchoWindow();

// The fitting arithmetic of ScrollEchoWindows, in pixels and twips (15 twips per pixel).
struct EchoLayout {
  int height_px;          // window height after the minimum is applied
  int width_px;           // window width after the minimum is applied
  int text_height_twips;  // CommData height
  int text_width_twips;   // CommData width
  int visible_lines;      // lines of text that fit
};
EchoLayout FitEchoWindow(int height_px, int width_px);
// Lines to scroll down so the last lines show: (lines - caret line - visible - 1) when the text
// has more lines than fit, else 0.
int EchoScrollLines(int line_count, int caret_line, int visible_lines);

}  // namespace tessamon
