// Process-wide state of the node: the one event loop, the clock its timers run on, and the two
// flags every subsystem may look at.
#pragma once

#include "core/clock.h"

namespace asio {
class io_context;
}

namespace tessamon {

// The one io_context of the process; every handler runs on it, on the main thread.
asio::io_context& IoContext();

// The clock that creates the node's timers: the io_context's clock unless a test installed
// another one (a ManualClock).
Clock& GetClock();
void SetClock(Clock* clock);  // nullptr restores the io_context's clock

// Set once the xAP transport has bound its port; until then SendXap holds messages back.
bool XapReady();
void SetXapReady(bool ready);

// Set when the user chose Exit; link handlers stay quiet while it is set.
bool Exiting();
void SetExiting(bool exiting);

}  // namespace tessamon
