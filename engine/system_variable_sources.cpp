// Accessors through which the system variables reach the sound, message-output, GPU-layer and
// timer state of other subsystems, and the platform's memory figures.
#include "engine/system_variable_sources.h"

#include "base/engine_settings.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "script/script_task.h"
#include "sound/sound.h"
#include "text/message_output.h"
#include "text/text_state.h"

int64_t GpuLayerModeForScripts() { return UserSettingsView().gpuLayerMode; }

int64_t SoundAvailableForScripts() { return SoundMode() > 0 ? 1 : 0; }

int64_t TotalMemoryForScripts() { return int64_t(PlatformQueryMemory().totalBytes); }
int64_t MemoryLoadForScripts() { return int64_t(PlatformQueryMemory().loadPercent); }
int64_t AvailableMemoryForScripts() { return int64_t(PlatformQueryMemory().availableBytes); }

// The message output exists from start-up on; before it does the buffers read as empty and
// stores go nowhere.
std::string MessageTextForScripts() { return MessageOutputOpen() ? GetMessageTextBuffer() : ""; }
std::string MessageOpsForScripts() { return MessageOutputOpen() ? GetMessageOpsBuffer() : ""; }
void StoreMessageTextForScripts(const std::string& text) {
    if (MessageOutputOpen()) StoreMessageTextBuffer(text.c_str());
}
void StoreMessageOpsForScripts(const std::string& ops) {
    if (MessageOutputOpen()) StoreMessageOpsBuffer(ops.c_str());
}

uint32_t ScriptTimerMs(int k) {
    return ScriptTimerValue(k, PlatformTimeMs());
}
