// The sound commands: creating and changing sound objects (and starting, stopping and pausing
// them), deleting them, and reading them. They run on the script thread and reach the
// channels only through the request ring, except for the few fields they write or read
// directly under EngineLock(); they never hold the lock while they wait.
#include <cstring>
#include <mutex>
#include <string>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "script/variables.h"
#include "sound/sound.h"

namespace {

constexpr int SOUND_QUERY_RESULT_ARG = 23;

// Normalises argument 0 against the sound tree's current path and looks the object up.
// *result is -1 after a report; *group tells whether the path named a group.
SoundNode* FindSoundObject(const CommandCall& call, char* path, int* group, int* result) {
    *result = 0;
    *group = NormalizeObjectPath(path, call.Text(0), TreeCurrentPath(TREE_SOUNDS), 0);
    if (*group < 0) {
        *result = -1;
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(EngineLock());
    return FindObjectByPath(TreeRoot(TREE_SOUNDS), path, *group == 1 ? 1 : 0);
}

// Posts a request and waits until it has run (a refused request is not waited for).
void PostAndWait(SoundNode* node, uint8_t code, int32_t arg) { WaitSoundRequest(PostSoundRequest(node, code, arg)); }

int32_t Int32Arg(const CommandCall& call, int id) { return static_cast<int32_t>(static_cast<uint64_t>(call.Int(id))); }

}  // namespace

int32_t CmdSound(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SOUND)) return -1;
    if (g_sound.soundMode.load() == 0) return 0;
    char path[OBJECT_PATH_SIZE];
    int group, result;
    SoundNode* node = FindSoundObject(call, path, &group, &result);
    if (result < 0) return -1;
    const bool withFile = call.Present(2);
    if (!node) {
        if (group == 1 && withFile) {
            ReportScriptErrorFmt(ERR_SOUND_FILE_FOR_GROUP, 1, "sound");
            return -1;
        }
        if (group != 1 && !withFile) return 0;  // nothing to change
        // Only this thread changes the tree's shape, so the parent can be looked up (and a
        // missing one reported) without holding the lock; the insertion takes it.
        if (!FindParentGroup(path, TreeRoot(TREE_SOUNDS))) return -1;
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        node = CreateObjectNode(TreeRoot(TREE_SOUNDS), path, group == 1 ? 1 : 0, 1);
        if (!node) return -1;
        if (!CreateSoundPayload(node)) {
            FreeObjectNode(node);
            return -1;
        }
    }
    SoundChannel* ch = SoundChannelOf(node);

    if (withFile) {
        int8_t state;
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            state = ch->state;
        }
        if (state != SOUND_IDLE) PostAndWait(node, SOUND_REQ_UNLOAD, 0);
        char name[FILE_NAME_MAX + 1];
        char resolved[FILE_NAME_MAX + 1];
        CopySjisBounded(name, sizeof name, call.Text(2));
        FileLocation location;
        int r = ResolveResourceName(&location, resolved, sizeof resolved, name, RESOURCE_SOUND);
        if (r < 0) return -1;
        if (r == 1) return 0;  // not found: the object stays unloaded
        int type = location.fileType ? location.fileType : GetFileTypeFromExtension(resolved);
        uint8_t format;
        if (type == FILE_TYPE_WAV) format = SOUND_FORMAT_WAV;
        else if (type == FILE_TYPE_OGG) format = SOUND_FORMAT_OGG;
        else {
            ReportScriptErrorFmt(ERR_FILE_TYPE, 1, "sound", resolved);
            return -1;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            ch->format = format;
        }
        // Read and decoded here, outside the lock; the sound thread only attaches it.
        WaitSoundRequest(PostSoundLoad(node, resolved, format));
    }
    if (call.Present(1)) {
        int32_t volume;
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            ch->enabled = static_cast<uint8_t>(call.Int(1));
            volume = ch->volume;
        }
        PostSoundRequest(node, SOUND_REQ_SET_VOLUME, volume);
    }
    if (call.Present(6)) PostSoundRequest(node, SOUND_REQ_SET_START, Int32Arg(call, 6));
    if (call.Present(7)) PostSoundRequest(node, SOUND_REQ_SET_LOOP_START, Int32Arg(call, 7));
    if (call.Present(8)) PostSoundRequest(node, SOUND_REQ_SET_END, Int32Arg(call, 8));
    if (call.Present(9)) {
        {
            std::lock_guard<std::recursive_mutex> hold(EngineLock());
            ch->loopCount = Int32Arg(call, 9);
        }
        PostSoundRequest(node, SOUND_REQ_SET_LOOP_COUNT, Int32Arg(call, 9));
    }
    if (call.Present(11)) PostSoundRequest(node, SOUND_REQ_SET_PAN, Int32Arg(call, 11));
    if (call.Present(12)) PostSoundRequest(node, SOUND_REQ_SET_SPEED, Int32Arg(call, 12));
    if (call.Present(10))
        PostSoundRequest(node, call.Present(3) ? SOUND_REQ_SET_FADE_TARGET : SOUND_REQ_SET_VOLUME, Int32Arg(call, 10));
    if (call.Present(3)) {
        const int32_t fade = call.Present(5) ? Int32Arg(call, 5) : 0;
        if (call.Int(3) == 1) PostAndWait(node, SOUND_REQ_PLAY, fade);
        else PostSoundRequest(node, SOUND_REQ_FADE_OUT_STOP, fade);
    }
    if (call.Present(4)) PostAndWait(node, SOUND_REQ_PAUSE, call.Int(4) == 1 ? 1 : 0);
    return 0;
}

int32_t CmdSoundDelete(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SOUND_DELETE)) return -1;
    char path[OBJECT_PATH_SIZE];
    int group, result;
    SoundNode* node = FindSoundObject(call, path, &group, &result);
    if (result < 0) return -1;
    if (!node) return 0;
    if (SoundNodeIsGroup(node)) DeleteSoundObject(node);
    else ReleaseSoundNode(node);
    return 0;
}

int32_t CmdSoundQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SOUND_QUERY)) return -1;
    const int out = SOUND_QUERY_RESULT_ARG;
    char path[OBJECT_PATH_SIZE];
    int group, result;
    SoundNode* node = FindSoundObject(call, path, &group, &result);
    if (result < 0) return -1;
    if (!node) {
        VariableRecord* rec = FindVariable(call.Variable(out));
        if (!rec) return 0;
        if (rec->type == VAR_TYPE_STRING) SetStringElement(call.Variable(out), call.Element(out), "", 0);
        else StoreIntElement(call.Variable(out), call.Element(out), 0);
        return 0;
    }
    // The values are read under the lock and stored after it is released: a store may report
    // an error, and a report must never hold up the sound thread.
    struct Value {
        int kind = SOUND_QUERY_NONE;
        int64_t number = 0;
        std::string text;
    };
    Value values[SOUND_QUERY_RESULT_ARG];
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(EngineLock());
        auto read = [&](int id) {
            const char* text = nullptr;
            Value& v = values[count];
            v.kind = QuerySoundValue(node, id, &v.number, &text);
            if (v.kind == SOUND_QUERY_TEXT) v.text = text;
            ++count;
        };
        bool single = false;
        for (int id = 1; id <= 7 && !single; ++id)
            if (call.Present(id)) {
                read(id);
                single = true;
            }
        // Without one of those, every present id stores in turn (the last one given wins).
        static const int ORDER[] = {9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
        if (!single)
            for (int id : ORDER)
                if (call.Present(id)) read(id);
    }
    for (int i = 0; i < count; ++i) {
        const Value& v = values[i];
        int r = 0;
        if (v.kind == SOUND_QUERY_NUMBER) r = call.StoreInt(out, v.number);
        else if (v.kind == SOUND_QUERY_TEXT) r = call.StoreString(out, v.text.data(), v.text.size());
        if (r < 0) return -1;
    }
    return 0;
}

void RegisterSoundCommands() {
    RegisterCommandHandler(CMD_SOUND, CmdSound);
    RegisterCommandHandler(CMD_SOUND_DELETE, CmdSoundDelete);
    RegisterCommandHandler(CMD_SOUND_QUERY, CmdSoundQuery);
    RegisterSoundTreePayload();
}
