// Start-up and shutdown of the sensor subsystem.
//
// Start-up, in this order:
//   InitSensors();                                // readings list, dictionaries, settings hooks
//   InitINIVariables();                           // arms ranging; opens the receiver (InitCommPort)
//   InitIniSection(kSensorSection, kSensorFile);  // the stored sensors, in stored order
//   BuildTagDictionary();
//   InitW800();                                   // the links that did not open yet
//   SendModeBytes();                              // F0 2C or F0 29 on an open receiver
// InitW800 and SendModeBytes wait by themselves while a TCP receiver opened by the settings load
// is still connecting, so the calls can simply follow one another.
// Shutdown: SaveLastChange(); FlushIniCache(); UnloadCommAndTimer();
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
