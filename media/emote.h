// E-mote players: the driver library and its binding (media/emote_driver.h), the driver object
// made on the drawing device, the 128 slots of layers carrying a player with the milliseconds
// not yet handed to each, every operation the commands and the frame apply to a player, the
// saved state a device rebuild brings back, the transforms the driver draws with, and the row
// filter that applies a layer's saturation to a model's textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CommandCall;
struct FileLocation;
struct GpuTexture;
struct Layer;

constexpr int EMOTE_SLOT_COUNT = 128;            // MAX_EMOTE_PLAYERS
// The E-mote subsystem's shared state. One record; ResetEmoteState releases the driver object,
// unloads the library and puts it back.
struct EmoteState {
    uint8_t loaded = 0;                             // the driver library is loaded and complete
    void* driverContext = nullptr;                  // the driver object, null until made on a device
    Layer* layers[EMOTE_SLOT_COUNT] = {};           // layers carrying a player, or null
    float pendingElapsed[EMOTE_SLOT_COUNT] = {};    // milliseconds not yet handed to each player
    int32_t psbSaturation = 128;                    // saturation AdjustSaturationRow applies (128: none)
};
extern EmoteState g_emote;
void ResetEmoteState();

// ---- The driver library --------------------------------------------------------------------

// Looks for "emotedriver.so" and then "QVEmote.so" in the game folder and binds every entry of
// the second. Sets g_emote.loaded only when all entries are there (an incomplete driver is
// reported once and left unloaded). 0 always: a missing driver is no error.
int LoadEmotePlugin();
// 1 while the driver is loaded, else 0.
int IsEmoteDriverLoaded();
// Makes the driver object on the open drawing device when there is none yet: 0 when the object
// exists afterwards, else 1.
int InitEmoteDriver();
// Releases the driver object (players must be released first).
void ReleaseEmoteDriver();
// Unloads the driver library and forgets its entries; g_emote.loaded becomes 0.
void FreeEmoteModule();

// ---- Players on layers ---------------------------------------------------------------------

// Loads the E-mote model of owner (a layer) from the located .psb file under its resolved name
// (the image loader has made the 2 x 2 placeholder): without a driver nothing more (0); else the
// layer's old player goes, the file is read, filtered through the layer's saturation and handed
// to a new player. 0 loaded, 1 failed after a message box (the layer keeps its kind).
int LoadEmoteModel(FileLocation* location, const char* resolvedName, void* owner);
// Creates the layer's player from model bytes and enters it in the first free slot. 0, or 1
// after a message box (already has a player, the driver refused, all 128 slots taken).
int CreateEmotePlayer(Layer* layer, const uint8_t* model, uint32_t size);
// Releases the layer's player, clears its slots and makes it a texture layer (kind 1); nothing
// without a player. The saved snapshot and timeline names stay.
void ReleaseLayerEmote(Layer* layer);
// Hands source's player to target (the layer filter's copies): a player target had goes first;
// with carryScale the scale factors and flag go along and source's are put back to 1. Nothing
// when source has no player or is the target.
void MoveEmotePlayer(Layer* src, Layer* dst, bool carryScale);
// Frees the layer's snapshot and timeline-name buffers.
void FreeLayerEmoteBuffers(Layer* layer);
// A layer record is being freed: its player (when the driver is loaded) and buffers go, and no
// slot keeps pointing at it.
void DropLayerEmote(Layer* layer);

// Scale factors A, B and C, clamped to 0..1: stored and passed for every slot holding the
// layer (a layer without a player is left alone); the All forms for every player.
void SetEmoteFloatA(Layer* layer, float value);
void SetEmoteFloatB(Layer* layer, float value);
void SetEmoteFloatC(Layer* layer, float value);
void SetAllEmoteFloatA(float value);
void SetAllEmoteFloatB(float value);
void SetAllEmoteFloatC(float value);
// The player's flag byte, stored and passed (nothing without a player); the layer form does
// it for every slot holding the layer.
void SetEmotePlayerFlag(Layer* layer, uint8_t flag);
void SetEmoteLayerFlag(Layer* layer, uint8_t flag);
// The driver's on/off switch (entry 212).
void SetEmoteSwitch(Layer* layer, int32_t on);

// Timelines (names in Shift-JIS; the driver gets UTF-8). The main timeline replaces the one
// started before; a blended timeline fades in over milliseconds to weight.
void StartEmoteTimeline(Layer* layer, const char* name);
void ApplyEmoteTimeline(Layer* layer, const char* name);
void ApplyEmoteTimelineTimed(Layer* layer, const char* name, float milliseconds);
void PlayEmoteTimelineBlend(Layer* layer, const char* name, float milliseconds, float weight);
// 1 while the named timeline plays (null or "": any), else 0.
int IsEmoteTimelinePlaying(Layer* layer, const char* name);
// 1 when the model has the named timeline, else 0.
int TestEmoteTimelineName(Layer* layer, const char* name);

void ApplyEmoteFiveFloats(Layer* layer, const float values[5]);
void ClearEmoteFiveFloats(Layer* layer);
void CallEmoteOrdinal253(Layer* layer);
// 1 when the driver's entry 252 answers 1 for the layer's player, else 0.
int QueryEmoteOrdinal252(Layer* layer);
// 1 while the player is animating (entry 255), else 0.
int IsEmotePlayerAnimating(Layer* layer);
// Advances the layer's player by milliseconds.
void AdvanceEmotePlayer(Layer* layer, float milliseconds);
// Sets one variable, reaching value over frames.
void SetEmoteVariable(Layer* layer, const char* name, float value, float frames);

// The player's variables as text: name, "￡", value x 1000 truncated, "￡" for each (Shift-JIS
// pound sign 0x81 0x92). Unbounded: a model with many variables gives a long text.
std::string SnapshotEmoteVariables(Layer* layer);
// Sets the variables named in such a text; text after the last separator is ignored.
void RestoreEmoteVariables(Layer* layer, const char* text);
// Before a device rebuild: every player's variables are saved on its layer, and a timeline
// name whose timeline no longer plays is emptied.
void UpdateEmoteSnapshots();
// After a layer's player was re-created: restores the saved variables and timelines of every
// slot that still holds a snapshot.
void RestoreEmoteStates();
// After a rebuild re-created the layer's player: its stored scale factors and flag again.
void ReapplyEmoteSettings(Layer* layer);
// After a rebuild loaded the layer's model again: ReapplyEmoteSettings, then RestoreEmoteStates.
void RestoreRebuiltEmoteLayer(Layer* layer);
// Before a device rebuild: saves every player's state, releases every player and the driver
// object.
void ReleaseEmotePlayersForRebuild();

// Renders the layer's player into tile (the layer's one texture, left as render target 0 is
// restored to the back buffer), placed for a back buffer of bufferWidth x bufferHeight, after
// advancing it by its pending time.
void RenderEmoteLayer(Layer* layer, GpuTexture* tile, int32_t bufferWidth, int32_t bufferHeight);

// Shift-JIS text of length bytes as UTF-8.
std::string SjisToUtf8(const char* text, size_t length);

// The world, view and projection transforms the driver draws with, for a target of width x
// height seen from (x, y), turned by degrees; only while a device is open.
void SetEmoteTransforms(float width, float height, float x, float y, float degrees);
void SetEmoteTransformsIfLoaded();
// A drawing device was just opened: with the driver loaded, plain transforms and the driver's
// object on that device (a failure only means no model will load); else nothing.
void AttachEmoteDriverToDevice();
// The transform set last: 0 world, 1 view, 2 projection (16 floats, row by row).
void GetEmoteTransform(int which, float out[16]);

// The row filter handed to the driver with a model: applies g_emote.psbSaturation to byteCount / 4
// pixels (channels 0..2; channel 3 kept).
void AdjustSaturationRow(uint8_t* row, uint32_t byteCount);

// ---- Commands ------------------------------------------------------------------------------

int32_t CmdEmoteControl(CommandCall& call);
int32_t CmdEmoteQuery(CommandCall& call);
// Binds the two E-mote commands to their slots (start-up, before scripts load).
void RegisterEmoteCommands();
