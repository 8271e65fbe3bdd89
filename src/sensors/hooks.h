// Where a published sensor change leaves the sensor subsystem: the BSC event sender, the script
// queue and the tray blink belong to other subsystems, which install themselves here.
#pragma once

#include <functional>
#include <string>

namespace tessamon {

class W800Device;

// Sends the BSC event of a changed record. A throw counts as a failure of the publication.
using ChangePublisher = std::function<void(W800Device& device)>;
void SetChangePublisher(ChangePublisher publisher);
// Queues a tag for the script queue.
using ScriptQueueHook = std::function<void(const std::string& tag)>;
void SetScriptQueueHook(ScriptQueueHook hook);
// Makes the tray icon blink.
using TrayBlinkHook = std::function<void()>;
void SetTrayBlinkHook(TrayBlinkHook hook);

// The installed hooks (an unset hook does nothing).
void PublishChange(W800Device& device);
void QueueScriptTag(const std::string& tag);
void BlinkTray();

}  // namespace tessamon
