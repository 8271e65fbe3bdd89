// The node's main form: start-up, the inbound xAP pump, the tray menu actions and shutdown.
#pragma once

#include <functional>
#include <string>

namespace tessamon {

class TessamonForm {
 public:
  // Start-up, in the node's fixed order. `root` empty means the folder of the executable.
  void Load(const std::string& root);
  // Shutdown: every step is attempted whatever the one before it did.
  void Unload();

  // Drains the inbound xAP queue; guarded against re-entry by pumpBusy.
  void OnMessage();
  // Where the pump takes messages from and hands them to (the transport and the dispatcher once
  // they exist).
  std::function<std::string()> get_message;
  std::function<void(const std::string&)> dispatch_message;
  bool PumpBusy() const { return pump_busy_; }

  void TrayIconCallback(int message);
  void MenuArray_Click(int index);
  // Called when "Exit" has run the shutdown; the process then ends.
  std::function<void()> on_exit;

 private:
  void InitXap(const std::string& root);
  void App_Initialize();
  void InitHW();
  void OpenInBrowser(const std::string& path);

  bool pump_busy_ = false;
  bool unloaded_ = false;
};

inline constexpr const char* kMenuCaptions[] = {"Browser", "GUI",  "System Config", "System Status",
                                                "IO Window", "Help", "-",            "Exit"};

}  // namespace tessamon
