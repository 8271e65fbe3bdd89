// The node's settings: section "Sonar" of "Tessamon.ini", read once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessamon {

struct SettingsRecord {
  std::string serial_port;               // "SerialPort"
  std::string serial_ip;                 // "SerialIP"
  std::string server_port;               // "ServerPort"
  bool debug_log = false;                // "DebugLog"
  std::string background;                // "Background"
  std::string style_sheet;               // "StyleSheet"
  std::string uid;                       // "UID", normalised
  bool show_setup = false;               // "ShowSetup"
  bool show_only_used = false;           // "ShowOnlyUsed"
  bool show_receive_messages = false;    // "ShowReceiveMessages"
  bool show_receive_detail = false;      // "ShowReceiveDetail"
  std::string periodic_script_interval;  // "PeriodicScriptInterval", as read
  int32_t ranging_interval = 0;          // "RangingInterval", ms, at least 600
  int32_t ranging_skip_count = 0;        // further 30-second waits before each ranging cycle
  bool ir_schema = false;                // "IRSchema"
  int32_t mode = 0;                      // "Mode"
  bool hide_removed = false;             // "HideRemoved"
  bool accept_visonic = false;           // "AcceptVisonic"
  int32_t metric = 0;                    // "Metric": non-zero centimetres, 0 inches
  double hysteresis = 0;                 // "Hysteresis"
  bool disable_discovery = false;        // "DisableDiscovery"
  std::string tx_serial_ip;              // "TxSerialIP"
  std::string tx_serial_port;            // "TxSerialPort"
  double weight = 0;                     // "Weight", 0 .. 0.99
  double min_distance = 0;               // "MinDistance"
  double max_distance = 0;               // "MaxDistance"
  int32_t reading_selection = 0;         // "ReadingSelection": 0, 1 or 2
};

// The one settings record of the process.
SettingsRecord& Settings();

// The ranging interval split into a first period and a count of further 30-second waits.
struct RangingSplit {
  int32_t first_interval_ms = 0;  // the timer's interval, 1..30000
  int32_t skip_count = 0;         // RangingSkipCount
  bool operator==(const RangingSplit&) const = default;
};
RangingSplit SplitRangingInterval(int32_t interval_ms);

// The periodic script interval split into a first timer interval and a count of whole minutes.
struct PeriodicSplit {
  int32_t first_interval_ms = 0;
  int32_t minute_count = 0;
  bool operator==(const PeriodicSplit&) const = default;
};
// nullopt when the text is not numeric (no periodic script).
std::optional<PeriodicSplit> SplitPeriodicInterval(std::string_view text);

// Where the settings load reaches the timers and links that other subsystems own. Each hook is
// set by its owner at start-up; an unset hook is skipped.
struct SettingsHooks {
  std::function<void(const RangingSplit&)> arm_ranging_timer;                    // sensors
  std::function<void(const std::optional<PeriodicSplit>&)> arm_periodic_script;  // scripting
  std::function<bool()> receiver_link_open;                                      // sensors
  std::function<void(const std::string& port)> open_receiver_link;               // sensors
  std::function<bool()> receiver_rts_enabled;                                    // sensors
};
SettingsHooks& GetSettingsHooks();

}  // namespace tessamon
