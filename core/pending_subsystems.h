// Calls from the core into subsystems that are being built right now, under the names those
// subsystems use. Each has a temporary definition in core/pending_subsystems.cpp; as the real
// subsystem lands its definition (and its declaration here) is deleted and the subsystem's own
// header takes over.
#pragma once

#include <cstdint>

struct ObjectNode;
struct Layer;

// Files and packs.
extern uint8_t g_packsAppended;     // the packs are appended to the executable
extern uint8_t g_projectInPack;     // the packs hold the compiled project settings
int DetectAppendedPacks();          // 1 appended, 0 none, -1 stop
int BuildPackLengthTable();         // 0, or non-zero to stop
int BuildPackIndex();               // 0, or -1 after a report

// Screen-saver builds.
extern uint8_t g_screenSaverBuild;
int HandleScreenSaverArgs(int argc, char** argv);  // 0 run, -1 end

// Developer mode: the hand-over of the compiled files from the script compiler.
int ExchangeWithScriptCompiler();   // 0 compiled, 1 stop, -1 shared memory failed

// Pixel routines and blend tables.
void InitPixelOps();
void InitBlendTables();

// Interpreter.
extern ObjectNode* g_layerTreeRoot;
extern ObjectNode* g_taskTreeRoot;
extern ObjectNode* g_soundTreeRoot;
extern ObjectNode* g_menuTreeRoot;
void SeedRandom(uint32_t seed);
void InitExpressionEvaluatorTables();
void RegisterVariableStores();
void RegisterOperatorHandlers(int mode);
int LoadProjectSettings();          // 0, -1 missing, 1 value error
int LoadCompiledScripts();          // 0, 1 loader failed, -1 SYSTEM or SYSTEM_START missing
void CreateObjectTrees();
int RunScriptTasks(ObjectNode* node);
ObjectNode* FirstChildNode(ObjectNode* node);
void UpdatePauseState();

// Layers, compositor, workers, presentation.
int CreateImageWorkers();           // 0, or -1 after a message
void JoinImageWorkers();
void CommitLayerChanges(ObjectNode* first);
int ComposeWindow(int window);
void ResetDirtyRects(ObjectNode* first);
int PresentWindowLayer(int window);
void RedrawWindowLayer(int window);
void OnAppWindowSize(int window);
void OnAppWindowMove(int window);
extern int32_t g_screenOffsetX, g_screenOffsetY;
extern uint8_t g_fullScreen;
extern uint8_t g_stretchedWindow;
void SwitchToWindowMode(int window);

// Direct3D.
int InitDirect3D();                 // 0, 1 fall back to processor drawing, -1 stop
void ReleaseCaptureTextures();
void ReleaseDirect3D();

// Message text and fonts.
int CreateMessageOutput();          // 0, or 1 when memory runs out
int BuildFontList();
void DeleteTextGdiObjects();

// Sound.
extern int8_t g_soundThreadState;   // -1 none, 0 running, 1 finished (under g_engineLock)
int InitSound();                    // 0, or -1 to stop

// Save data.
void FreeSaveRecordBuffers(int index);

// Platform commands: cursor, menus, tray icon.
extern uint8_t g_cursorShown;
extern uint8_t g_cursorRequest;
void ForceCursorVisible();
void ApplyCursorRequest();
void RestoreCursorVisibility();
extern uint8_t g_menuWindowShown;
void CreateMenuWindow();
void UpdateFullScreenMenuBar();
void DestroyMenus(int set);
int32_t TrackPopupMenuSet(int set, int32_t x, int32_t y);  // chosen command id, 0 none
void RemoveTrayIcon();

// Movies, Flash and E-mote.
extern uint8_t g_mciMovieOpen;
extern uint8_t g_moviePlaying;
extern uint8_t g_emoteLoaded;
constexpr int EMOTE_SLOT_COUNT = 128;
extern Layer* g_emoteLayers[EMOTE_SLOT_COUNT];
extern float g_emotePendingElapsed[EMOTE_SLOT_COUNT];
int LoadEmotePlugin();
void AdvanceEmotePlayer(Layer* layer, float elapsedMs);
int IsEmotePlayerAnimating(Layer* layer);
int IsEmoteTimelinePlaying(Layer* layer, const char* timeline);
void FreeLayerEmoteBuffers(Layer* layer);
void ReleaseLayerEmote(Layer* layer);
void ReleaseEmoteDriver();
void FreeEmoteModule();
void StopMovieGraph();
void CloseMciMovie();
void ReleaseFlashControl();
