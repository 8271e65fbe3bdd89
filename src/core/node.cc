/*
 * Holds process-wide state as file-level globals behind accessors: the single io_context, an
 * optionally installed clock, and the xAP-ready and exiting flags.
 */
#include "core/node.h"

#include <asio/io_context.hpp>

namespace tessamon {

namespace {

bool xap_ready = false;
bool exiting = false;
Clock* installed_clock = nullptr;

}  // namespace

asio::io_context& IoContext() {
  static asio::io_context io;
  return io;
}

Clock& GetClock() {
  if (installed_clock) return *installed_clock;
  // Built on first use and kept for the whole process, so SetClock(nullptr) falls back to this
  // same clock.
  static AsioClock asio_clock(IoContext());
  return asio_clock;
}

void SetClock(Clock* clock) { installed_clock = clock; }

bool XapReady() { return xap_ready; }
void SetXapReady(bool ready) { xap_ready = ready; }

bool Exiting() { return exiting; }
void SetExiting(bool value) { exiting = value; }

}  // namespace tessamon
