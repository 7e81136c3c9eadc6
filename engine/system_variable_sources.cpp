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

int64_t GpuLayerModeForScripts() { return g_userSettings.gpuLayerMode; }

int64_t SoundAvailableForScripts() { return g_sound.soundMode.load() > 0 ? 1 : 0; }

int64_t TotalMemoryForScripts() { return int64_t(PlatformQueryMemory().totalBytes); }
int64_t MemoryLoadForScripts() { return int64_t(PlatformQueryMemory().loadPercent); }
int64_t AvailableMemoryForScripts() { return int64_t(PlatformQueryMemory().availableBytes); }

// The message output exists from start-up on; before it does the buffers read as empty and
// stores go nowhere.
std::string MessageTextForScripts() { return g_text.messageOutput ? GetMessageTextBuffer() : ""; }
std::string MessageOpsForScripts() { return g_text.messageOutput ? GetMessageOpsBuffer() : ""; }
void StoreMessageTextForScripts(const std::string& text) {
    if (g_text.messageOutput) StoreMessageTextBuffer(text.c_str());
}
void StoreMessageOpsForScripts(const std::string& ops) {
    if (g_text.messageOutput) StoreMessageOpsBuffer(ops.c_str());
}

uint32_t ScriptTimerMs(int k) {
    if (k < 0 || k > 3) return 0;
    const uint32_t end = g_script.timerRunning[k] ? PlatformTimeMs() : g_script.timerStopTime[k];
    return end - g_script.timerStart[k];
}
