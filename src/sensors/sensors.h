// Start-up and shutdown of the sensor subsystem.
//
// Start-up, in this order:
//   InitSensors();                          // readings list, dictionaries, settings hooks
//   ... InitINIVariables() ...              // arms ranging; opens the receiver via InitCommPort
//   WhenReceiverLinkSettled([] {
//     InitIniSection(kSensorSection, kSensorFile);
//     BuildTagDictionary();
//     ... periodic script timer ...
//     InitW800([] { SendModeBytes(); });
//   });
// Shutdown: SaveLastChange(); ... FlushIniCache(); ... UnloadCommAndTimer();
#pragma once

#include "sensors/hooks.h"
#include "sensors/links.h"
#include "sensors/ranging.h"
#include "sensors/reduction.h"
#include "sensors/registry.h"
#include "sensors/w800_device.h"

namespace tessamon {

// Creates the empty readings list and dictionaries, and installs the settings hooks that arm the
// ranging timer and open and query the receiver link.
void InitSensors();

}  // namespace tessamon
