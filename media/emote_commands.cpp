// The two E-mote commands: the control command (timelines, variables, scale factors, switches
// and restoring a saved variable text, on one player or on all) and the query command (one
// answer about a player into a script variable). Without a driver both evaluate their
// arguments and do nothing else.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/object_tree.h"
#include "image/layers/layer.h"
#include "image/layers/layer_command.h"
#include "media/emote.h"
#include "script/dispatch.h"
#include "script/variables.h"

namespace {

// Argument ids of the control command.
enum EmoteControlArg : int {
    EC_LAYER = 0, EC_NUMBER = 1, EC_FLAG = 2, EC_SWITCH = 4, EC_SCALE_A = 5, EC_SCALE_B = 6, EC_SCALE_C = 7,
    EC_FIVE = 8, EC_FIVE_FIRST = 9, EC_OP253 = 14, EC_TIMELINE = 15, EC_PLAY = 16, EC_STOP = 17, EC_TIME = 18,
    EC_WEIGHT = 19, EC_NAMES = 20, EC_VALUES = 21, EC_COUNT = 22, EC_RESTORE = 23,
};
// Argument ids of the query command.
enum EmoteQueryArg : int {
    EQ_LAYER = 0, EQ_NUMBER = 1, EQ_TIMELINE = 2, EQ_RESULT = 3, EQ_OP252 = 4, EQ_PLAYING = 5, EQ_EXISTS = 6,
    EQ_SNAPSHOT = 7,
};

// The most name-value pairs one control command sends.
constexpr int64_t EMOTE_PAIR_TABLE_SIZE = 256;

enum class Selection { Error, None, Layer, All };

// The layer that ids 0 and 1 name: Error after a reported path failure, None when the path
// names no layer, All when neither id is given.
Selection SelectLayer(const CommandCall& call, int nameId, int numberId, Layer** out) {
    *out = nullptr;
    if (!call.Present(nameId) && !call.Present(numberId)) return Selection::All;
    char work[LAYER_PATH_WORK_SIZE];
    char path[LAYER_PATH_WORK_SIZE];
    work[0] = path[0] = '\0';
    bool numbered = false;
    const int kind = BuildLayerPath(call, work, path, nameId, numberId, &numbered);
    if (kind < 0) return Selection::Error;
    *out = NodeLayer(FindObjectByPath(TreeRoot(TREE_LAYERS), path, kind));
    return *out ? Selection::Layer : Selection::None;
}

// A layer whose player the options may act on.
bool HasPlayer(const Layer* layer) { return layer && layer->gpu.emotePlayer; }

// Sends the name-value pairs of the two arrays, as many as the count asks and both arrays and
// the pair table hold, up to the first element without a name.
void SendVariablePairs(const CommandCall& call, Layer* layer) {
    const VariableRecord* names = FindVariable(call.Variable(EC_NAMES));
    const VariableRecord* values = FindVariable(call.Variable(EC_VALUES));
    if (!names || !values) return;
    int64_t count = call.Int(EC_COUNT);
    count = std::min({count, names->count, values->count, EMOTE_PAIR_TABLE_SIZE});
    const int32_t nameVar = call.Variable(EC_NAMES), valueVar = call.Variable(EC_VALUES);
    const float frames = static_cast<float>(call.Int(EC_TIME)) * 0.06f;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = ReadStringElement(nameVar, i);
        if (!name || !name[0]) break;
        const std::string kept = name;
        const double value = values->type == VAR_TYPE_INT ? static_cast<double>(ReadIntElement(valueVar, i))
                                                          : ReadFloatElement(valueVar, i);
        SetEmoteVariable(layer, kept.c_str(), static_cast<float>(value), frames);
    }
}

}  // namespace

int32_t CmdEmoteControl(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_EMOTE_CONTROL) != 0) return -1;
    if (!g_emote.loaded) return 0;
    Layer* layer = nullptr;
    const Selection selection = SelectLayer(call, EC_LAYER, EC_NUMBER, &layer);
    if (selection == Selection::Error) return -1;
    if (selection == Selection::None) return 0;
    const bool all = selection == Selection::All;
    // Options that name no "all" form act on the chosen layer's player only; without one they
    // are skipped rather than handing the driver a null player.
    const bool player = HasPlayer(layer);
    const char* timeline = call.Text(EC_TIMELINE);
    const float milliseconds = static_cast<float>(call.Int(EC_TIME));

    if (call.Present(EC_PLAY) && call.Present(EC_TIMELINE) && player) {
        const int64_t action = call.Int(EC_PLAY);
        if (action == 1) {
            StartEmoteTimeline(layer, timeline);
        } else if (action == 2) {
            const int64_t hundredths = call.Present(EC_WEIGHT) ? call.Int(EC_WEIGHT) : 100;
            PlayEmoteTimelineBlend(layer, timeline, milliseconds, static_cast<float>(hundredths) / 100.0f);
        }
    }
    if (call.Present(EC_STOP) && call.Present(EC_TIMELINE) && player) {
        const int64_t action = call.Int(EC_STOP);
        if (action == 1) ApplyEmoteTimeline(layer, timeline);
        else if (action == 2) ApplyEmoteTimelineTimed(layer, timeline, milliseconds);
    }
    if (call.Int(EC_OP253) == 1 && player) CallEmoteOrdinal253(layer);
    if (call.Present(EC_FLAG)) {
        const uint8_t flag = call.Int(EC_FLAG) != 0 ? 1 : 0;
        if (all) {
            for (Layer* slot : g_emote.layers)
                if (slot) SetEmotePlayerFlag(slot, flag);
        } else {
            SetEmotePlayerFlag(layer, flag);
        }
    }
    if (call.Present(EC_SWITCH) && player) SetEmoteSwitch(layer, call.Int(EC_SWITCH) != 0 ? 1 : 0);
    void (*const setOne[3])(Layer*, float) = {SetEmoteFloatA, SetEmoteFloatB, SetEmoteFloatC};
    void (*const setAll[3])(float) = {SetAllEmoteFloatA, SetAllEmoteFloatB, SetAllEmoteFloatC};
    for (int k = 0; k < 3; ++k) {
        if (!call.Present(EC_SCALE_A + k)) continue;
        const float value = static_cast<float>(call.Int(EC_SCALE_A + k)) / 256.0f;
        if (all) setAll[k](value);
        else setOne[k](layer, value);
    }
    if (call.Present(EC_FIVE) && player) {
        if (call.Int(EC_FIVE) != 0) {
            const float defaults[5] = {0, 1, 1, 1, 1};
            float five[5];
            for (int k = 0; k < 5; ++k)
                five[k] = call.Present(EC_FIVE_FIRST + k) ? static_cast<float>(call.Int(EC_FIVE_FIRST + k)) : defaults[k];
            ApplyEmoteFiveFloats(layer, five);
        } else {
            ClearEmoteFiveFloats(layer);
        }
    }
    if (call.Present(EC_NAMES) && call.Present(EC_VALUES) && player) SendVariablePairs(call, layer);
    if (call.Present(EC_RESTORE) && player) RestoreEmoteVariables(layer, call.Text(EC_RESTORE));
    return 0;
}

int32_t CmdEmoteQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_EMOTE_QUERY) != 0) return -1;
    if (!g_emote.loaded) return 0;
    Layer* layer = nullptr;
    const Selection selection = SelectLayer(call, EQ_LAYER, EQ_NUMBER, &layer);
    if (selection == Selection::Error) return -1;
    if (selection != Selection::Layer) return 0;
    // A layer without a player answers no, and an empty text, without asking the driver.
    if (call.Present(EQ_OP252)) return call.StoreInt(EQ_RESULT, QueryEmoteOrdinal252(layer)) < 0 ? -1 : 0;
    if (call.Present(EQ_PLAYING)) {
        const char* name = call.Present(EQ_TIMELINE) ? call.Text(EQ_TIMELINE) : nullptr;
        return call.StoreInt(EQ_RESULT, IsEmoteTimelinePlaying(layer, name)) < 0 ? -1 : 0;
    }
    if (call.Present(EQ_EXISTS)) {
        const int answer = call.Present(EQ_TIMELINE) ? TestEmoteTimelineName(layer, call.Text(EQ_TIMELINE)) : 0;
        return call.StoreInt(EQ_RESULT, answer) < 0 ? -1 : 0;
    }
    if (call.Present(EQ_SNAPSHOT)) {
        const std::string text = SnapshotEmoteVariables(layer);
        const size_t length = BoundedTextLength(text.c_str(), text.size(), STRING_VALUE_MAX);
        return call.StoreString(EQ_RESULT, text.c_str(), length) < 0 ? -1 : 0;
    }
    return 0;
}

void RegisterEmoteCommands() {
    RegisterCommandHandler(CMD_EMOTE_CONTROL, CmdEmoteControl);
    RegisterCommandHandler(CMD_EMOTE_QUERY, CmdEmoteQuery);
}
