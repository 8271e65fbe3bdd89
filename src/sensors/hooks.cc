/*
 * Holds the three callbacks through which published sensor changes reach other subsystems,
 * installed by those subsystems at run time. Each caller forwards only when its hook is set, so
 * calls made before installation do nothing.
 */
#include "sensors/hooks.h"

#include <utility>

namespace tessamon {
namespace {

struct Hooks {
  ChangePublisher publisher;
  ScriptQueueHook script_queue;
  TrayBlinkHook tray_blink;
};

// A function-local static is built on first use, so a setter called during another static's
// initialisation still finds it constructed.
Hooks& InstalledHooks() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

void SetChangePublisher(ChangePublisher publisher) {
  InstalledHooks().publisher = std::move(publisher);
}
void SetScriptQueueHook(ScriptQueueHook hook) { InstalledHooks().script_queue = std::move(hook); }
void SetTrayBlinkHook(TrayBlinkHook hook) { InstalledHooks().tray_blink = std::move(hook); }

void PublishChange(W800Device& device) {
  if (InstalledHooks().publisher) InstalledHooks().publisher(device);
}
void QueueScriptTag(const std::string& tag) {
  if (InstalledHooks().script_queue) InstalledHooks().script_queue(tag);
}
void BlinkTray() {
  if (InstalledHooks().tray_blink) InstalledHooks().tray_blink();
}

}  // namespace tessamon
