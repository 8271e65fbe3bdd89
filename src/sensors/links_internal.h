// Start-up plumbing shared by the files of the sensor subsystem.
#pragma once

#include <string>

namespace tessamon {

// Loads CommAndTimer on first use (the debug line "Internal Timer Started").
void LoadCommAndTimer();
// The settings load's open of the receiver link: InitCommPort, remembered as ReceiverOpen. Later
// start-up steps (InitW800, the mode bytes) wait for it to settle.
void OpenReceiverAtStartup(const std::string& port);

}  // namespace tessamon
