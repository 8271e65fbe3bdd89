/*
 * Puts the sensor subsystem in its start state: empties readings, comm buffer and both
 * dictionaries, then points the settings hooks at the ranging timer and receiver link.
 */
#include "sensors/sensors.h"

#include "config/settings_record.h"
#include "sensors/links_internal.h"

namespace tessamon {

void InitSensors() {
  ResetRangingReadings();
  ResetCommBuffer();
  ResetSensorDictionaries();

  SettingsHooks& hooks = GetSettingsHooks();
  hooks.arm_ranging_timer = [](const RangingSplit& split) { ArmRangingTimer(split); };
  hooks.receiver_link_open = [] { return ReceiverOpen(); };
  hooks.open_receiver_link = [](const std::string& port) { OpenReceiverAtStartup(port); };
  hooks.receiver_rts_enabled = [] { return ReceiverRtsEnabled(); };
}

}  // namespace tessamon
