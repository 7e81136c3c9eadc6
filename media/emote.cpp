// E-mote players: the driver library's binding, the driver object, the player slots, every
// operation on a player, the state saved across a device rebuild, the transforms and the
// saturation row filter. The driver is reached only through the entries bound here; each
// operation on a layer without a player is skipped rather than handing the driver a null player.
#include "media/emote.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "files/file_location.h"
#include "image/layers/layer.h"
#include "media/emote_driver.h"
#include "platform/file_names.h"
#include "platform/gpu_context.h"
#include "platform/shared_library.h"
#include "platform/text_codec.h"

// Everything here hangs on g_emote.loaded: LoadEmotePlugin sets it once every driver entry is
// bound, and the operations test it before they call through emoteApi. CreateEmotePlayer ties a
// player to a layer by recording the layer in a slot of g_emote.layers and the player in the
// layer; most later work walks those slots. RenderEmoteLayer publishes matrices in
// emoteTransforms, which the driver reads back through the device callbacks while it draws. For a
// device rebuild, ReleaseEmotePlayersForRebuild saves variables and timeline names into the
// layers, and RestoreRebuiltEmoteLayer plays them back once new players exist.
EmoteState g_emote;

namespace {

// Frames at 60 a second.
constexpr float FRAMES_PER_MS = 0.06f;
// The separator of snapshot texts: the Shift-JIS pound sign.
constexpr char SNAPSHOT_SEPARATOR[] = "\x81\x92";

// The bound entries, by number.
struct EmoteDriverApi {
    QVEmote2Fn create;                // 2
    QVEmote3Fn filterModel;           // 3
    QVEmote102Fn releaseDriver;       // 102
    QVEmote119Fn createPlayer;        // 119
    QVEmote121Fn setTarget;           // 121
    QVEmotePlayerFn releasePlayer;    // 202
    QVEmotePlayerFn playerCreated;    // 205
    QVEmoteFlagFn setFlag;            // 208
    QVEmoteSwitchFn setSwitch;        // 212
    QVEmoteFloatFn setFloatA;         // 214
    QVEmoteFloatFn setFloatC;         // 216
    QVEmoteFloatFn setFloatB;         // 218
    QVEmote220Fn setPosition;         // 220
    QVEmoteValueFn setScale;          // 222
    QVEmoteValueFn setRotation;       // 224
    QVEmote226Fn setColor;            // 226
    QVEmote228Fn variableCount;       // 228
    QVEmote229Fn variableName;        // 229
    QVEmote233Fn setVariable;         // 233
    QVEmote234Fn getVariable;         // 234
    QVEmote235Fn setFiveFloats;       // 235
    QVEmotePlayerFn clearFiveFloats;  // 236
    QVEmoteAskNameFn hasTimeline;     // 244
    QVEmote245Fn playTimeline;        // 245
    QVEmoteAskNameFn isPlaying;       // 246
    QVEmote247Fn stopTimeline;        // 247
    QVEmote248Fn setBlendWeight;      // 248
    QVEmote251Fn fadeOutTimeline;     // 251
    QVEmoteAskFn ask252;              // 252
    QVEmotePlayerFn call253;          // 253
    QVEmoteFloatFn advance;           // 254
    QVEmoteAskFn isAnimating;         // 255
    QVEmotePlayerFn draw;             // 256
};

// All entries are null until LoadEmotePlugin fills them and again after FreeEmoteModule, so no
// entry may be called while g_emote.loaded is 0.
EmoteDriverApi emoteApi;
PlatformLibrary emoteModule;

// Entry number and the slot of emoteApi it fills.
struct EntryBinding {
    int number;
    void** slot;
};

// Lets entries of different function types be filled from one table. It relies on a function
// pointer having the size and form of a void*, as it has on platforms whose symbol lookup returns
// void*.
template <class F>
void** Slot(F& f) {
    return reinterpret_cast<void**>(&f);
}

// Pairs each exported number with its field. An entry added to EmoteDriverApi needs a row here
// too: without one it stays null, and the completeness check in LoadEmotePlugin does not notice.
std::vector<EntryBinding> Bindings() {
    EmoteDriverApi& a = emoteApi;
    return {{2, Slot(a.create)},           {3, Slot(a.filterModel)},      {102, Slot(a.releaseDriver)},
            {119, Slot(a.createPlayer)},   {121, Slot(a.setTarget)},      {202, Slot(a.releasePlayer)},
            {205, Slot(a.playerCreated)},  {208, Slot(a.setFlag)},        {212, Slot(a.setSwitch)},
            {214, Slot(a.setFloatA)},      {216, Slot(a.setFloatC)},      {218, Slot(a.setFloatB)},
            {220, Slot(a.setPosition)},    {222, Slot(a.setScale)},       {224, Slot(a.setRotation)},
            {226, Slot(a.setColor)},       {228, Slot(a.variableCount)},  {229, Slot(a.variableName)},
            {233, Slot(a.setVariable)},    {234, Slot(a.getVariable)},    {235, Slot(a.setFiveFloats)},
            {236, Slot(a.clearFiveFloats)}, {244, Slot(a.hasTimeline)},   {245, Slot(a.playTimeline)},
            {246, Slot(a.isPlaying)},      {247, Slot(a.stopTimeline)},   {248, Slot(a.setBlendWeight)},
            {251, Slot(a.fadeOutTimeline)}, {252, Slot(a.ask252)},        {253, Slot(a.call253)},
            {254, Slot(a.advance)},        {255, Slot(a.isAnimating)},    {256, Slot(a.draw)}};
}

// ---- The device as the driver sees it ----

struct EmoteTransforms {
    // The first index is the `which` of GetEmoteTransform. Matrices are stored for row vectors,
    // with the translation in elements 12 to 14.
    float m[3][16];  // world, view, projection
};
// Identity matrices, so a transform asked for before the first SetEmoteTransforms is still usable.
EmoteTransforms emoteTransforms = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Adapter for the driver's draw callback: the driver passes the state by pointer, GpuDrawStrip
// takes it by reference, so a null is answered with -1 before it is dereferenced.
int DeviceDrawStrip(const GpuVertex vertices[4], const GpuDrawState* state) {
    if (!vertices || !state) return -1;
    return GpuDrawStrip(vertices, *state, GPU_PROGRAM_STAGES, nullptr);
}
void DeviceGetTransform(int which, float out[16]) { GetEmoteTransform(which, out); }

// Filled by position: the order must match the fields of QVEmoteDevice. Both tables are static
// because the driver is handed their address.
const QVEmoteDevice EMOTE_DEVICE = {DeviceDrawStrip, GpuSetRenderTarget, GpuTextureWidth, GpuTextureHeight,
                                    DeviceGetTransform};
const QVEmoteDeviceDesc EMOTE_DEVICE_DESC = {&EMOTE_DEVICE, nullptr, nullptr};

// ---- Small helpers ----

void* PlayerOf(const Layer* layer) { return layer ? layer->gpu.emotePlayer : nullptr; }

// Timeline names are kept in Shift-JIS in the layers and converted at each driver call. A null
// name becomes an empty string, which spares the query functions their own check.
std::string Utf8(const char* name) { return name ? SjisToUtf8(name, std::strlen(name)) : std::string(); }

// Allocated with malloc because StoreText releases with free. Returns null when memory runs out;
// text must not be null.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Replaces a stored name with text (null text frees it).
void StoreText(char** slot, const char* text) {
    // The copy is made before the old buffer is freed, so text may point into the very buffer
    // being replaced. If the allocation fails the slot ends up null, which readers treat as no
    // name.
    char* copy = text ? CopyText(text) : nullptr;
    std::free(*slot);
    *slot = copy;
}

// Empties the name but keeps the allocation, so pointers to the buffer stay valid. An empty name
// and a null one both mean that no timeline is recorded.
void EmptyText(char* slot) {
    if (slot) slot[0] = '\0';
}

float Clamp01(float v) {
    // Written as a negated comparison because every comparison with NaN is false; `v < 0` would
    // let NaN through to the driver.
    if (!(v >= 0.0f)) return 0.0f;  // NaN reads as 0
    return v > 1.0f ? 1.0f : v;
}

using FloatEntry = QVEmoteFloatFn EmoteDriverApi::*;

// Goes through the slots rather than using layer directly, so a layer that is not registered is
// left alone. The clamped value is kept in emoteScale[index] as well as sent, because a player
// created after a device rebuild starts without it and ReapplyEmoteSettings sends it again.
void SetLayerFloat(Layer* layer, int index, FloatEntry entry, float value) {
    value = Clamp01(value);
    if (!g_emote.loaded) return;
    for (Layer* slot : g_emote.layers) {
        if (slot != layer || !PlayerOf(slot)) continue;
        slot->gpu.emoteScale[index] = value;
        (emoteApi.*entry)(slot->gpu.emotePlayer, value);
    }
}

// As SetLayerFloat, for each slot that has a player. Layers without one keep their stored value,
// so a player they get later is not affected by this call.
void SetAllFloat(int index, FloatEntry entry, float value) {
    value = Clamp01(value);
    if (!g_emote.loaded) return;
    for (Layer* slot : g_emote.layers) {
        if (!PlayerOf(slot)) continue;
        slot->gpu.emoteScale[index] = value;
        (emoteApi.*entry)(slot->gpu.emotePlayer, value);
    }
}

// value x 1000 truncated toward zero, as a 32-bit number (out of range values are held at its
// limits, NaN is 0). The float nearest a thousandth may lie just short of it (0.009f is
// 0.00899999961...): that thousandth is taken when the value is the one it restores to, so a
// snapshot restored and taken again gives the same numbers instead of losing a thousandth on
// every device rebuild.
int32_t Thousandths(float value) {
    // The product is formed in double: in float, the rounding of the multiplication could itself
    // move the value across a thousandth.
    const double v = static_cast<double>(value) * 1000.0;
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    const int32_t t = static_cast<int32_t>(v);
    if (static_cast<double>(t) == v) return t;
    // The next thousandth away from zero. For 0.009f, v is 8.99999961, t is 8 and away is 9; 9 /
    // 1000 rounds back to 0.009f, so 9 is returned. For 0.0085f, 9 / 1000 is a different float and
    // 8 stays. The limit checks above leave room for this step, so it cannot overflow.
    const int32_t away = v < 0 ? t - 1 : t + 1;
    return static_cast<float>(static_cast<double>(away) / 1000.0) == value ? away : t;
}

// Leading whitespace, a sign and decimal digits; 0 when there are none; held at the 64-bit
// limits.
int64_t ParseInt64(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    // The negative side reaches one further, to 2^63, so the magnitude is collected unsigned and
    // the sign applied at the end.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t next = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // The division catches a value whose product with 10 would pass the limit, even where
        // `next` has already wrapped around. With the positive limit 9223372036854775807, a value
        // of 922337203685477580 accepts a final 7 and is held at the limit by an 8.
        if (value > (limit - static_cast<uint64_t>(text[i] - '0')) / 10 || next > limit) {
            value = limit;
            break;
        }
        value = next;
    }
    // Negated while unsigned: for a magnitude of 2^63 the signed negation would overflow, whereas
    // 0 - value gives the bit pattern of the smallest int64_t.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// Gives the index that pendingElapsed shares with g_emote.layers, or -1 for an unregistered layer.
// Must not be called with null, which would match the first free slot.
int SlotOf(const Layer* layer) {
    for (int i = 0; i < EMOTE_SLOT_COUNT; ++i)
        if (g_emote.layers[i] == layer) return i;
    return -1;
}

}  // namespace

// ---- The driver library ----

int LoadEmotePlugin() {
    // The return value is 0 on every path, including a missing or incomplete driver;
    // IsEmoteDriverLoaded tells whether loading worked. A second call while loaded does nothing.
    if (g_emote.loaded) return 0;
    std::string path;
    if (ResolveGameFileName(GamePathsView().gameFolder, "emotedriver.so", &path) != NATIVE_FILE) return 0;
    // Opened and closed again as a test that the runtime library can be loaded at all; QVEmote.so
    // is not tried when it cannot. The handle is not kept.
    PlatformLibrary runtime = PlatformOpenLibrary(path.c_str());
    if (!runtime) return 0;
    PlatformCloseLibrary(runtime);
    if (ResolveGameFileName(GamePathsView().gameFolder, "QVEmote.so", &path) != NATIVE_FILE) return 0;
    emoteModule = PlatformOpenLibrary(path.c_str());
    if (!emoteModule) return 0;
    // Every entry is looked for before any is used: a driver without one of them is not loaded
    // at all, rather than failing on the first call that would reach the missing entry.
    std::string missing;
    // The loop does not stop at the first gap, so the message names all missing entries together.
    for (const EntryBinding& b : Bindings()) {
        char name[32];
        std::snprintf(name, sizeof name, "QVEmote_%d", b.number);
        *b.slot = PlatformLibrarySymbol(emoteModule, name);
        if (!*b.slot) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) {
        ShowMessageF("", "E-mote driver QVEmote.so is incomplete (missing %s); E-mote models are not shown.",
                     missing.c_str());
        // The entries that were found point into the library about to be closed, so the table is
        // cleared along with it.
        emoteApi = EmoteDriverApi{};
        PlatformCloseLibrary(emoteModule);
        emoteModule = nullptr;
        return 0;
    }
    g_emote.loaded = 1;
    return 0;
}

int IsEmoteDriverLoaded() { return g_emote.loaded ? 1 : 0; }

// Returns 0 when a driver object exists, 1 when the library is not loaded or creation gave null.
// An existing object is kept, so repeated calls do not create a second one.
int InitEmoteDriver() {
    if (!g_emote.loaded) return 1;
    if (!g_emote.driverContext) g_emote.driverContext = emoteApi.create(&EMOTE_DEVICE_DESC);
    return g_emote.driverContext ? 0 : 1;
}

// Players are released before this: releaseDriver takes away the object they were created from.
// The pointer is cleared even when the library is gone, so InitEmoteDriver can create a new one.
void ReleaseEmoteDriver() {
    if (g_emote.loaded && g_emote.driverContext) emoteApi.releaseDriver(g_emote.driverContext);
    g_emote.driverContext = nullptr;
}

void ResetEmoteState() {
    // The driver object goes first, because FreeEmoteModule clears the entry that releases it. The
    // slots and pending times are emptied last by the fresh EmoteState.
    ReleaseEmoteDriver();
    FreeEmoteModule();
    g_emote = EmoteState{};
}

// Turns `loaded` off and clears the entries before the library is closed, so nothing is left
// pointing into unloaded code. It forgets the driver object without releasing it;
// ReleaseEmoteDriver has to run first for that.
void FreeEmoteModule() {
    g_emote.loaded = 0;
    emoteApi = EmoteDriverApi{};
    g_emote.driverContext = nullptr;
    PlatformCloseLibrary(emoteModule);
    emoteModule = nullptr;
}

// ---- Players ----

int LoadEmoteModel(FileLocation* location, const char* resolvedName, void* owner) {
    Layer* layer = static_cast<Layer*>(owner);
    if (!g_emote.loaded || !layer || !location) return 0;
    // CreateEmotePlayer refuses a layer that already has a player, so the old one goes first. It
    // does not come back if reading or creating fails below. The release also sets the kind, which
    // is why kindBefore is taken after it.
    ReleaseLayerEmote(layer);
    const char* name = resolvedName ? resolvedName : "";
    if (ReadFileByName(location, name, 0, 0) != 0 || location->data.empty()) {
        // Swapping with an empty vector gives the memory back at once; clear() would keep the
        // capacity.
        std::vector<uint8_t>().swap(location->data);
        ShowMessageF("", "%s", "[Load_PSB] Load Error.");
        return 1;
    }
    std::vector<uint8_t> model;
    // Takes the bytes over without copying and leaves the location empty, so the model is held
    // once.
    model.swap(location->data);
    location->size = 0;
    const uint8_t kindBefore = layer->kind;
    layer->kind = LAYER_KIND_EMOTE;
    CopySjisBounded(layer->imageFileName, sizeof layer->imageFileName, name);
    // AdjustSaturationRow receives nothing but a row and its length, so the level travels to it
    // through this shared field. It must be set before filterModel is called, and it belongs to
    // the layer being loaded now.
    g_emote.psbSaturation = layer->saturation;
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(model.size(), UINT32_MAX));
    // The model is filtered before the player is created from the same bytes; a later change of
    // the layer's saturation therefore needs a new load to show.
    emoteApi.filterModel(model.data(), size, AdjustSaturationRow);
    if (CreateEmotePlayer(layer, model.data(), size) != 0) {
        ShowMessageF("", SjisText("E-mote 読込に失敗しました. = %s"), name);
        // A failed load leaves the layer as it was: not an E-mote layer without a player.
        layer->kind = kindBefore;
        layer->imageFileName[0] = '\0';
        return 1;
    }
    model.clear();
    emoteApi.playerCreated(layer->gpu.emotePlayer);
    return 0;
}

// Creates a player from the model bytes and registers it. Returns 0 on success; on 1 the layer's
// player pointer and the slots are unchanged.
int CreateEmotePlayer(Layer* layer, const uint8_t* model, uint32_t size) {
    if (!g_emote.loaded || !layer) return 1;
    if (layer->gpu.emotePlayer) {
        ShowMessageF("", "%s", SjisText("EmotePlayerがすでに読み込まれています."));
        return 1;
    }
    void* player = nullptr;
    emoteApi.createPlayer(g_emote.driverContext, model, size, &player);
    if (!player) {
        ShowMessageF("", "%s", SjisText("EmotePlayer読み込みに失敗しました."));
        return 1;
    }
    for (int i = 0; i < EMOTE_SLOT_COUNT; ++i) {
        if (g_emote.layers[i]) continue;
        g_emote.layers[i] = layer;
        // Time left over from the slot's former layer must not advance the new player on its first
        // draw.
        g_emote.pendingElapsed[i] = 0.0f;
        layer->gpu.emotePlayer = player;
        return 0;
    }
    ShowMessageF("", "%s", SjisText("EmotePlayer最大読込数をオーバーしました."));
    // The player was created before the search for a free slot, so with all slots taken it belongs
    // to nobody and is released here.
    emoteApi.releasePlayer(player);
    return 1;
}

// Ends the player but keeps the timeline names, their weight, the snapshot, emoteScale and
// emoteFlag in the layer: a device rebuild releases players through here and needs them
// afterwards. FreeLayerEmoteBuffers is the step that discards the texts.
void ReleaseLayerEmote(Layer* layer) {
    if (!layer || !layer->gpu.emotePlayer) return;
    for (int i = 0; i < EMOTE_SLOT_COUNT; ++i)
        if (g_emote.layers[i] == layer) {
            g_emote.layers[i] = nullptr;
            g_emote.pendingElapsed[i] = 0.0f;
        }
    if (g_emote.loaded) emoteApi.releasePlayer(layer->gpu.emotePlayer);
    layer->gpu.emotePlayer = nullptr;
    layer->kind = LAYER_KIND_TEXTURE;
}

void FreeLayerEmoteBuffers(Layer* layer) {
    if (!layer) return;
    StoreText(&layer->gpu.emoteSnapshot, nullptr);
    StoreText(&layer->gpu.emoteTimeline[0], nullptr);
    StoreText(&layer->gpu.emoteTimeline[1], nullptr);
}

// Final removal of a layer's E-mote state, texts included. A redraw is requested only if a player
// was released. The slots are searched again because ReleaseLayerEmote returns early for a layer
// without a player, which could leave a slot pointing at it.
void DropLayerEmote(Layer* layer) {
    if (!layer) return;
    if (g_emote.loaded && layer->gpu.emotePlayer) {
        ReleaseLayerEmote(layer);
        RequestRedraw();
    }
    for (int i = 0; i < EMOTE_SLOT_COUNT; ++i)
        if (g_emote.layers[i] == layer) g_emote.layers[i] = nullptr;
    FreeLayerEmoteBuffers(layer);
}

// The index picks the emoteScale element that ReapplyEmoteSettings later sends through the same
// setter; index and entry must stay paired here, in the functions for all players and there.
void SetEmoteFloatA(Layer* layer, float value) { SetLayerFloat(layer, 0, &EmoteDriverApi::setFloatA, value); }
void SetEmoteFloatB(Layer* layer, float value) { SetLayerFloat(layer, 1, &EmoteDriverApi::setFloatB, value); }
void SetEmoteFloatC(Layer* layer, float value) { SetLayerFloat(layer, 2, &EmoteDriverApi::setFloatC, value); }
void SetAllEmoteFloatA(float value) { SetAllFloat(0, &EmoteDriverApi::setFloatA, value); }
void SetAllEmoteFloatB(float value) { SetAllFloat(1, &EmoteDriverApi::setFloatB, value); }
void SetAllEmoteFloatC(float value) { SetAllFloat(2, &EmoteDriverApi::setFloatC, value); }

// The flag is recorded in the layer as well as sent, so ReapplyEmoteSettings can give it to a
// rebuilt player.
void SetEmotePlayerFlag(Layer* layer, uint8_t flag) {
    if (!g_emote.loaded || !PlayerOf(layer)) return;
    layer->gpu.emoteFlag = flag;
    emoteApi.setFlag(layer->gpu.emotePlayer, flag);
}

void SetEmoteLayerFlag(Layer* layer, uint8_t flag) {
    for (Layer* slot : g_emote.layers)
        if (slot && slot == layer) SetEmotePlayerFlag(slot, flag);
}

// Any non-zero value counts as on. Unlike the flag, the switch is not recorded in the layer.
void SetEmoteSwitch(Layer* layer, int32_t on) {
    if (g_emote.loaded && PlayerOf(layer)) emoteApi.setSwitch(layer->gpu.emotePlayer, on ? 1 : 0);
}

// Replaces the main timeline, name 0 of the layer: the recorded one is stopped, then the new name
// is stored and played. Starting the recorded timeline again thus stops it and begins anew.
void StartEmoteTimeline(Layer* layer, const char* name) {
    if (!g_emote.loaded || !PlayerOf(layer) || !name) return;
    const std::string wanted = name;  // name may be the stored buffer itself
    if (layer->gpu.emoteTimeline[0] && layer->gpu.emoteTimeline[0][0]) {
        // A copy, because ApplyEmoteTimeline empties the stored buffer; passing that buffer on
        // would leave its argument changing underneath it.
        const std::string previous = layer->gpu.emoteTimeline[0];
        ApplyEmoteTimeline(layer, previous.c_str());
    }
    StoreText(&layer->gpu.emoteTimeline[0], wanted.c_str());
    emoteApi.playTimeline(layer->gpu.emotePlayer, Utf8(wanted.c_str()).c_str(), 1);
}

void ApplyEmoteTimeline(Layer* layer, const char* name) {
    if (!g_emote.loaded || !PlayerOf(layer) || !name) return;
    emoteApi.stopTimeline(layer->gpu.emotePlayer, Utf8(name).c_str());
    EmptyText(layer->gpu.emoteTimeline[0]);
}

// Fades a timeline out over the given time and clears name 1, the blended timeline, as
// ApplyEmoteTimeline clears name 0. The driver counts in frames: 500 ms becomes 30.
void ApplyEmoteTimelineTimed(Layer* layer, const char* name, float milliseconds) {
    if (!g_emote.loaded || !PlayerOf(layer) || !name) return;
    emoteApi.fadeOutTimeline(layer->gpu.emotePlayer, Utf8(name).c_str(), milliseconds * FRAMES_PER_MS, 0.0f);
    EmptyText(layer->gpu.emoteTimeline[1]);
}

// Starts a timeline that runs beside the main one with its own weight. A recorded blended timeline
// is first faded out over 0 frames. Name and weight are stored so that RestoreEmoteStates can
// bring both back after a rebuild.
void PlayEmoteTimelineBlend(Layer* layer, const char* name, float milliseconds, float weight) {
    if (!g_emote.loaded || !PlayerOf(layer) || !name) return;
    const std::string wanted = name;
    if (layer->gpu.emoteTimeline[1] && layer->gpu.emoteTimeline[1][0]) {
        const std::string previous = layer->gpu.emoteTimeline[1];
        ApplyEmoteTimelineTimed(layer, previous.c_str(), 0.0f);
    }
    StoreText(&layer->gpu.emoteTimeline[1], wanted.c_str());
    layer->gpu.emoteTimelineWeight = weight;
    const std::string utf8 = Utf8(wanted.c_str());
    const float frames = milliseconds * FRAMES_PER_MS;
    void* player = layer->gpu.emotePlayer;
    emoteApi.playTimeline(player, utf8.c_str(), 3);
    emoteApi.setBlendWeight(player, utf8.c_str(), 0.0f, frames, 0.0f, 0.0f);
    emoteApi.setBlendWeight(player, utf8.c_str(), weight, frames, 0.0f, 0.0f);
}

// Without a driver or player the answer is 0, the same as for a timeline that has ended.
// UpdateEmoteSnapshots uses it to drop names that need no restart.
int IsEmoteTimelinePlaying(Layer* layer, const char* name) {
    if (!g_emote.loaded || !PlayerOf(layer)) return 0;
    return emoteApi.isPlaying(layer->gpu.emotePlayer, Utf8(name).c_str()) == 1 ? 1 : 0;
}

int TestEmoteTimelineName(Layer* layer, const char* name) {
    if (!g_emote.loaded || !PlayerOf(layer)) return 0;
    return emoteApi.hasTimeline(layer->gpu.emotePlayer, Utf8(name).c_str()) == 1 ? 1 : 0;
}

void ApplyEmoteFiveFloats(Layer* layer, const float v[5]) {
    if (g_emote.loaded && PlayerOf(layer)) emoteApi.setFiveFloats(layer->gpu.emotePlayer, v[0], v[1], v[2], v[3], v[4]);
}

void ClearEmoteFiveFloats(Layer* layer) {
    if (g_emote.loaded && PlayerOf(layer)) emoteApi.clearFiveFloats(layer->gpu.emotePlayer);
}

void CallEmoteOrdinal253(Layer* layer) {
    if (g_emote.loaded && PlayerOf(layer)) emoteApi.call253(layer->gpu.emotePlayer);
}

int QueryEmoteOrdinal252(Layer* layer) {
    if (!g_emote.loaded || !PlayerOf(layer)) return 0;
    return emoteApi.ask252(layer->gpu.emotePlayer) == 1 ? 1 : 0;
}

int IsEmotePlayerAnimating(Layer* layer) {
    if (!g_emote.loaded || !PlayerOf(layer)) return 0;
    return emoteApi.isAnimating(layer->gpu.emotePlayer) == 1 ? 1 : 0;
}

void AdvanceEmotePlayer(Layer* layer, float milliseconds) {
    if (g_emote.loaded && PlayerOf(layer)) emoteApi.advance(layer->gpu.emotePlayer, milliseconds * FRAMES_PER_MS);
}

// The name goes to the driver as given, without the UTF-8 conversion that timeline names receive.
void SetEmoteVariable(Layer* layer, const char* name, float value, float frames) {
    if (g_emote.loaded && PlayerOf(layer) && name)
        emoteApi.setVariable(layer->gpu.emotePlayer, name, value, frames, 0.0f);
}

namespace {

// True when a name cannot stand in a snapshot text: it holds the separator as one of its
// characters, or it ends in the first byte of a double-byte character, which would take the
// separator's first byte as its second.
bool UnfitForSnapshot(const char* name) {
    for (const char* p = name; *p; p += SjisCharLength(p)) {
        if (p[0] == SNAPSHOT_SEPARATOR[0] && p[1] == SNAPSHOT_SEPARATOR[1]) return true;
        // Say a name ends in 0x81. Followed by the separator 0x81 0x92, the reader would take 0x81
        // 0x81 as one character and then a lone 0x92, and the separator would be lost. Reading
        // p[1] is within bounds, since p[0] is not the terminator.
        if (p[1] == '\0' && IsSjisLeadByte(static_cast<uint8_t>(p[0]))) return true;
    }
    return false;
}

}  // namespace

// Writes name, separator, value in thousandths, separator for each variable; a value of 1.5 is
// written as 1500. The separator after the last value is required, because RestoreEmoteVariables
// acts on a pair when it meets that separator. Without a player the text is empty.
std::string SnapshotEmoteVariables(Layer* layer) {
    std::string text;
    if (!g_emote.loaded || !PlayerOf(layer)) return text;
    void* player = layer->gpu.emotePlayer;
    const uint32_t count = emoteApi.variableCount(player);
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = emoteApi.variableName(player, i);
        // Such a name cannot be told apart from the pairs around it: it would shift every later
        // name onto a value. That variable alone is left out (it comes back at the model's value).
        if (!name || UnfitForSnapshot(name)) continue;
        const float value = emoteApi.getVariable(player, name);
        text += name;
        text += SNAPSHOT_SEPARATOR;
        text += std::to_string(Thousandths(value));
        text += SNAPSHOT_SEPARATOR;
    }
    return text;
}

void RestoreEmoteVariables(Layer* layer, const char* text) {
    if (!g_emote.loaded || !PlayerOf(layer) || !text) return;
    std::string token, name;
    bool valueNext = false;
    // Steps by whole Shift-JIS characters, so the separator's bytes are not matched across two
    // neighbouring characters. Tokens alternate between name and value, and text after the last
    // separator is ignored.
    for (const char* p = text; *p;) {
        const size_t n = SjisCharLength(p);
        if (n == 2 && p[0] == SNAPSHOT_SEPARATOR[0] && p[1] == SNAPSHOT_SEPARATOR[1]) {
            if (valueNext) {
                // Undoes Thousandths with the same double division that it tests against, so the
                // float comes back the same whenever that test chose the number.
                const float value = static_cast<float>(static_cast<double>(ParseInt64(token)) / 1000.0);
                emoteApi.setVariable(layer->gpu.emotePlayer, name.c_str(), value, 0.0f, 0.0f);
            } else {
                name = token;
            }
            valueNext = !valueNext;
            token.clear();
        } else {
            token.append(p, n);
        }
        p += n;
    }
}

void UpdateEmoteSnapshots() {
    if (!g_emote.loaded) return;
    for (Layer* layer : g_emote.layers) {
        if (!PlayerOf(layer)) continue;
        const std::string snapshot = SnapshotEmoteVariables(layer);
        // Stored even when the model has no variables: an empty but non-null snapshot marks the
        // layer as saved, and RestoreEmoteStates skips layers whose snapshot is null.
        StoreText(&layer->gpu.emoteSnapshot, snapshot.c_str());
        for (char* name : layer->gpu.emoteTimeline)
            if (name && name[0] && IsEmoteTimelinePlaying(layer, name) != 1) name[0] = '\0';
    }
}

void RestoreEmoteStates() {
    if (!g_emote.loaded) return;
    for (Layer* layer : g_emote.layers) {
        // Covers each layer that has a new player and an unused snapshot. Layers whose player is
        // not yet rebuilt keep theirs for a later call.
        if (!PlayerOf(layer) || !layer->gpu.emoteSnapshot) continue;
        RestoreEmoteVariables(layer, layer->gpu.emoteSnapshot);
        // Freeing the snapshot makes the restore happen once per rebuild: a later call, made for
        // another layer, does not reset this one's variables or restart its timelines.
        StoreText(&layer->gpu.emoteSnapshot, nullptr);
        // A timeline that had ended is not started again under an empty name.
        if (layer->gpu.emoteTimeline[0] && layer->gpu.emoteTimeline[0][0]) {
            const std::string main = layer->gpu.emoteTimeline[0];
            StartEmoteTimeline(layer, main.c_str());
        }
        if (layer->gpu.emoteTimeline[1] && layer->gpu.emoteTimeline[1][0]) {
            // The blended timeline comes back at its weight at once.
            const std::string blended = layer->gpu.emoteTimeline[1];
            const float weight = layer->gpu.emoteTimelineWeight;
            ApplyEmoteTimelineTimed(layer, blended.c_str(), 0.0f);
            // ApplyEmoteTimelineTimed has just emptied name 1, so it is stored again; otherwise
            // the next rebuild would not know of this timeline.
            StoreText(&layer->gpu.emoteTimeline[1], blended.c_str());
            layer->gpu.emoteTimelineWeight = weight;
            const std::string utf8 = Utf8(blended.c_str());
            emoteApi.playTimeline(layer->gpu.emotePlayer, utf8.c_str(), 3);
            emoteApi.setBlendWeight(layer->gpu.emotePlayer, utf8.c_str(), 0.0f, 0.0f, 0.0f, 0.0f);
            emoteApi.setBlendWeight(layer->gpu.emotePlayer, utf8.c_str(), weight, 0.0f, 0.0f, 0.0f);
        }
    }
}

// Sends the stored floats and flag to a newly created player. They pass through the usual setters,
// so the stored values are clamped and written back.
void ReapplyEmoteSettings(Layer* layer) {
    if (!g_emote.loaded || !PlayerOf(layer)) return;
    SetEmoteFloatA(layer, layer->gpu.emoteScale[0]);
    SetEmoteFloatB(layer, layer->gpu.emoteScale[1]);
    SetEmoteFloatC(layer, layer->gpu.emoteScale[2]);
    SetEmoteLayerFlag(layer, layer->gpu.emoteFlag);
}

// Settings are sent for this layer alone, while RestoreEmoteStates looks at all slots; calling
// this after each rebuilt layer is harmless because used snapshots are gone.
void RestoreRebuiltEmoteLayer(Layer* layer) {
    ReapplyEmoteSettings(layer);
    RestoreEmoteStates();
}

void ReleaseEmotePlayersForRebuild() {
    if (!g_emote.loaded) return;
    // The order matters: variables and running timelines can be read only while the players exist,
    // and the players are released before the driver object they came from.
    UpdateEmoteSnapshots();
    for (Layer*& slot : g_emote.layers) {
        if (slot) ReleaseLayerEmote(slot);
        // Also empties slots whose layer has no player, which ReleaseLayerEmote leaves as they
        // are.
        slot = nullptr;
    }
    ReleaseEmoteDriver();
}

// Draws the player into tile and resets the render target afterwards. The tile is cleared even
// when the layer has no player, so no earlier picture remains in it.
void RenderEmoteLayer(Layer* layer, GpuTexture* tile, int32_t bufferWidth, int32_t bufferHeight) {
    if (!g_emote.loaded || !layer || !tile) return;
    void* player = layer->gpu.emotePlayer;
    // The colour moves up one byte and 255 fills the lowest: 0x123456 is sent as 0x123456FF.
    if (player && layer->emoteColor != 0x808080)
        emoteApi.setColor(player, static_cast<uint32_t>(layer->emoteColor) * 256u + 255u, 0.0f, 0.0f);
    GpuSetRenderTarget(tile);
    GpuClear(0x00808080);
    if (player) {
        constexpr double PI = 3.14159265358979323846;
        // The same offset goes to the player and, through SetEmoteTransforms, to the view, so both
        // must be worked out from these two values.
        const double ex = static_cast<double>(layer->emoteX) / 200.0, ey = static_cast<double>(layer->emoteY) / 200.0;
        emoteApi.setPosition(player, static_cast<float>(-ex), static_cast<float>(ey), 0.0f, 0.0f);
        // A scaleX of 10000 is natural size. The roll below is in hundredths of a degree, negated
        // and turned into radians: 9000 becomes -pi / 2.
        emoteApi.setScale(player, static_cast<float>(static_cast<double>(layer->scaleX) / 10000.0), 0.0f, 0.0f);
        emoteApi.setRotation(player, static_cast<float>(-layer->roll / 100.0 * PI / 180.0), 0.0f, 0.0f);
        // The layer itself is drawn at the origin: its placement is the player's own and the view's.
        SetEmoteTransforms(static_cast<float>(bufferWidth), static_cast<float>(bufferHeight),
                           static_cast<float>(0.0 - ex - bufferWidth / 2.0), static_cast<float>(0.0 - ey - bufferHeight / 2.0),
                           0.0f);
        const int slot = SlotOf(layer);
        // Time collected for the slot is spent once, at the draw. Drawing again before more has
        // been collected shows the same pose.
        if (slot >= 0 && g_emote.pendingElapsed[slot] != 0.0f) {
            AdvanceEmotePlayer(layer, g_emote.pendingElapsed[slot]);
            g_emote.pendingElapsed[slot] = 0.0f;
        }
        emoteApi.setTarget(g_emote.driverContext, tile);
        emoteApi.draw(player);
    }
    GpuSetRenderTarget(nullptr);
}

// ---- Text, transforms, saturation ----

std::string SjisToUtf8(const char* text, size_t length) {
    if (!text) return std::string();
    return Cp932ToUtf8(std::string_view(text, length));
}

// Builds the world, view and projection matrices that the driver fetches through
// GetEmoteTransform, so it must run before the draw call. While the device is closed, the previous
// matrices stay.
void SetEmoteTransforms(float width, float height, float x, float y, float degrees) {
    if (GpuDeviceState() == GPU_DEVICE_CLOSED) return;
    double w = width, h = height;
    if (h == 0) w = h = 1;
    float proj[16] = {};
    // With the eye h / 2 in front of the plane z = 0 and clip w equal to the depth, one unit there
    // is one pixel. For 1280 x 720 the depth is 360 and this factor 0.5625: a point 640 to the
    // side gives 640 * 0.5625 / 360 = 1, the edge of the picture.
    proj[0] = w == 0 ? 1.0f : static_cast<float>(h / w);
    proj[5] = 1.0f;
    proj[10] = 1.0f;
    proj[11] = 1.0f;
    // Looking from eye toward target along -z with up (0, -1, 0), as a left-handed look-at
    // builds it; then x is mirrored.
    const double eye[3] = {-0.5 - x, 0.5 - y, h / 2};
    // One unit further along -z, so the direction has length 1 whatever the size and is never
    // zero, even for a height of 0, which was replaced by 1.
    const double at[3] = {-0.5 - x, 0.5 - y, h / 2 - 1};
    const double up[3] = {0, -1, 0};
    auto normalise = [](double v[3]) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (n > 0) v[0] /= n, v[1] /= n, v[2] /= n;
    };
    auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double zaxis[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    normalise(zaxis);
    double xaxis[3], yaxis[3];
    // With z axis (0, 0, -1) and up (0, -1, 0) this gives x axis (1, 0, 0), and the next product y
    // axis (0, -1, 0). The order of the operands fixes the signs; swapping them would flip the
    // picture.
    cross(up, zaxis, xaxis);
    normalise(xaxis);
    cross(zaxis, xaxis, yaxis);
    float view[16] = {};
    for (int r = 0; r < 3; ++r) {
        view[r * 4 + 0] = static_cast<float>(xaxis[r]);
        view[r * 4 + 1] = static_cast<float>(yaxis[r]);
        view[r * 4 + 2] = static_cast<float>(zaxis[r]);
    }
    view[12] = static_cast<float>(-dot(xaxis, eye));
    view[13] = static_cast<float>(-dot(yaxis, eye));
    view[14] = static_cast<float>(-dot(zaxis, eye));
    view[15] = 1.0f;
    // The x axis is (1, 0, 0), so this element alone carries the x direction. The translation in
    // view[12] keeps its sign.
    view[0] = -view[0];
    const double angle = -static_cast<double>(degrees) * 2.0 * 3.14159265358979323846 / 360.0;
    const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    const float world[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(emoteTransforms.m[0], world, sizeof world);
    std::memcpy(emoteTransforms.m[1], view, sizeof view);
    std::memcpy(emoteTransforms.m[2], proj, sizeof proj);
}

// Puts back the transforms of a 1 x 1 area at the origin without rotation.
void SetEmoteTransformsIfLoaded() {
    if (g_emote.loaded) SetEmoteTransforms(1, 1, 0, 0, 0);
}

// Sets defined matrices before the driver object is created, since the driver may ask for them
// from then on. The result of InitEmoteDriver is not passed on.
void AttachEmoteDriverToDevice() {
    if (!g_emote.loaded) return;
    SetEmoteTransforms(1, 1, 0, 0, 0);
    InitEmoteDriver();
}

void GetEmoteTransform(int which, float out[16]) {
    if (!out) return;
    // An unknown index gives 16 zeros rather than reading outside the table.
    if (which < 0 || which > 2) {
        std::memset(out, 0, 16 * sizeof(float));
        return;
    }
    std::memcpy(out, emoteTransforms.m[which], 16 * sizeof(float));
}

// Works in place on 4-byte pixels; the fourth byte of each and a remainder of fewer than 4 bytes
// stay as they are. A level of 128 changes nothing, lower levels pull the channels toward their
// mean, higher ones push them away from it.
void AdjustSaturationRow(uint8_t* row, uint32_t byteCount) {
    if (!row) return;
    const int64_t a = g_emote.psbSaturation;
    for (uint32_t i = 0; i + 4 <= byteCount; i += 4) {
        uint8_t* px = row + i;
        int64_t c[3] = {px[0], px[1], px[2]};
        const int64_t m = (c[0] + c[1] + c[2]) / 3;
        if (a < 128) {
            // At level 0, d is 128 and each channel becomes the mean. At level 64, (200, 100, 60)
            // with mean 120 moves halfway, to (160, 110, 90).
            const int64_t d = 128 - a;
            for (int64_t& ci : c) ci += ((m - ci) * d) >> 7;
        } else {
            const int64_t f0 = a - 128;
            // One factor is used for the three channels and lowered until none leaves 0..255;
            // limiting each alone would shift the hue. At level 255, f0 is 127 and 200 in (200,
            // 100, 60) would reach 279, so f drops to 55 * 128 / 80 = 88 and the pixel becomes
            // (255, 86, 18).
            int64_t f = f0;
            for (int64_t ci : c) {
                const int64_t di = ci - m;
                if (di != 0 && ci + ((f0 * di) >> 7) > 255) f = std::min(f, (255 - ci) * 128 / di);
            }
            for (int64_t ci : c) {
                const int64_t di = ci - m;
                if (di != 0 && ci + ((f0 * di) >> 7) < 0) f = std::min(f, ci * -128 / di);
            }
            for (int64_t& ci : c) ci += ((ci - m) * f) >> 7;
        }
        // Levels outside 0..256 would push a channel past a byte; it is held at the limit.
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(std::clamp<int64_t>(c[k], 0, 255));
    }
}

// Hands a live player to another layer without reloading the model. src and dst must not be null.
// Nothing happens when src has no player or both are the same layer.
void MoveEmotePlayer(Layer* src, Layer* dst, bool carryScale) {
    if (src->kind != LAYER_KIND_EMOTE || !src->gpu.emotePlayer || src == dst) return;
    // Frees dst's own player and slot first; its pointer is overwritten below. This resets the
    // kind, so the kind is set after it.
    if (dst->kind == LAYER_KIND_EMOTE) ReleaseLayerEmote(dst);
    dst->kind = LAYER_KIND_EMOTE;
    dst->gpu.emotePlayer = src->gpu.emotePlayer;
    std::memcpy(dst->imageFileName, src->imageFileName, sizeof dst->imageFileName);
    for (Layer*& slot : g_emote.layers)
        if (slot == src) slot = dst;
    // The timelines started on the player belong to it: a device rebuild restarts them on the
    // layer that now holds it, and not on the layer it left.
    FreeLayerEmoteBuffers(dst);
    // The texts change owner by pointer. Clearing the pointers in src keeps the buffers from being
    // freed by both layers.
    for (int k = 0; k < 2; ++k) {
        dst->gpu.emoteTimeline[k] = src->gpu.emoteTimeline[k];
        src->gpu.emoteTimeline[k] = nullptr;
    }
    dst->gpu.emoteTimelineWeight = src->gpu.emoteTimelineWeight;
    dst->gpu.emoteSnapshot = src->gpu.emoteSnapshot;
    src->gpu.emoteSnapshot = nullptr;
    // The driver is not called here: the player already runs with src's floats and flag. Carrying
    // them over keeps the record in dst in step with it, and src returns to its defaults for its
    // next player.
    if (carryScale) {
        std::memcpy(dst->gpu.emoteScale, src->gpu.emoteScale, sizeof dst->gpu.emoteScale);
        dst->gpu.emoteFlag = src->gpu.emoteFlag;
        src->gpu.emoteScale[0] = src->gpu.emoteScale[1] = src->gpu.emoteScale[2] = 1.0f;
        src->gpu.emoteFlag = 1;
    }
    src->kind = LAYER_KIND_TEXTURE;
    src->gpu.emotePlayer = nullptr;
    src->imageFileName[0] = 0;
}
