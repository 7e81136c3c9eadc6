// SDL2 reached through a table filled when SDL is first needed, instead of through the dynamic
// linker at process start: SDL2 brings some thirty libraries with it (X11, Wayland, PulseAudio,
// D-Bus, ALSA, ...) whose mapping and relocation a headless run would pay for at every start
// and never use. Every file that calls SDL includes this header instead of <SDL.h>; the
// executable is not linked against libSDL2, so a call to an SDL function not named in the list
// below fails to link rather than slipping past the table.
#pragma once

#include "platform/imports/import_entries.h"
#include <SDL.h>
#include <SDL_syswm.h>

#define QV_SDL_FUNCTIONS(X) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateColorCursor) \
    X(SDL_CreateCursor) \
    X(SDL_CreateRGBSurfaceWithFormat) \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateSystemCursor) \
    X(SDL_CreateWindow) \
    X(SDL_CreateWindowFrom) \
    X(SDL_DestroyWindow) \
    X(SDL_DisableScreenSaver) \
    X(SDL_EnableScreenSaver) \
    X(SDL_EventState) \
    X(SDL_FlashWindow) \
    X(SDL_FreeCursor) \
    X(SDL_FreeSurface) \
    X(SDL_GetClipboardText) \
    X(SDL_GetCurrentDisplayMode) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDefaultCursor) \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayMode) \
    X(SDL_GetDisplayName) \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) \
    X(SDL_GetGlobalMouseState) \
    X(SDL_GetNumDisplayModes) \
    X(SDL_GetNumVideoDisplays) \
    X(SDL_GetTicks) \
    X(SDL_GetWindowBordersSize) \
    X(SDL_GetWindowData) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowFromID) \
    X(SDL_GetWindowID) \
    X(SDL_GetWindowPosition) \
    X(SDL_GetWindowSize) \
    X(SDL_GetWindowSurface) \
    X(SDL_GetWindowWMInfo) \
    X(SDL_HasClipboardText) \
    X(SDL_HideWindow) \
    X(SDL_InitSubSystem) \
    X(SDL_JoystickClose) \
    X(SDL_JoystickGetAttached) \
    X(SDL_JoystickGetAxis) \
    X(SDL_JoystickGetButton) \
    X(SDL_JoystickInstanceID) \
    X(SDL_JoystickNumAxes) \
    X(SDL_JoystickNumButtons) \
    X(SDL_JoystickOpen) \
    X(SDL_LockSurface) \
    X(SDL_MaximizeWindow) \
    X(SDL_MinimizeWindow) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PeepEvents) \
    X(SDL_PumpEvents) \
    X(SDL_PollEvent) \
    X(SDL_PushEvent) \
    X(SDL_QuitSubSystem) \
    X(SDL_RaiseWindow) \
    X(SDL_RestoreWindow) \
    X(SDL_SetClipboardText) \
    X(SDL_SetCursor) \
    X(SDL_SetHint) \
    X(SDL_SetSurfaceBlendMode) \
    X(SDL_SetWindowAlwaysOnTop) \
    X(SDL_SetWindowBordered) \
    X(SDL_SetWindowData) \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowHitTest) \
    X(SDL_SetWindowMaximumSize) \
    X(SDL_SetWindowMinimumSize) \
    X(SDL_SetWindowPosition) \
    X(SDL_SetWindowResizable) \
    X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) \
    X(SDL_ShowCursor) \
    X(SDL_ShowMessageBox) \
    X(SDL_ShowWindow) \
    X(SDL_StartTextInput) \
    X(SDL_StopTextInput) \
    X(SDL_UnlockSurface) \
    X(SDL_UpdateWindowSurfaceRects) \
    X(SDL_UpperBlit) \
    X(SDL_WaitEventTimeout) \
    X(SDL_WarpMouseInWindow) \
    X(SDL_WasInit) \
    X(SDL_free) \
    X(SDL_memcpy)

struct SdlImportTable {
    QV_SDL_FUNCTIONS(QV_IMPORT_SLOT)

    // Fills every entry with take(its name); false at the first one take cannot give. (Written
    // here, before the names below become macros.)
    template <class Take>
    bool Fill(Take take) {
        QV_SDL_FUNCTIONS(QV_IMPORT_FILL)
        return true;
    }
};

// Opens libSDL2 and fills the table, once for the run (thread-safe). False when the library or
// one of its functions is missing; PlatformSdlLoadError then says why.
bool LoadSdlLibrary();
const char* PlatformSdlLoadError();

// The table, with libSDL2 loaded on first use. Callers that may run before the SDL backend has
// started (the audio driver, the backend's own start) call LoadSdlLibrary first and give up
// when it fails; any other call is made only while the SDL backend runs.
const SdlImportTable& SdlImports();

#define SDL_CloseAudioDevice (SdlImports().SDL_CloseAudioDevice)
#define SDL_CreateColorCursor (SdlImports().SDL_CreateColorCursor)
#define SDL_CreateCursor (SdlImports().SDL_CreateCursor)
#define SDL_CreateRGBSurfaceWithFormat (SdlImports().SDL_CreateRGBSurfaceWithFormat)
#define SDL_CreateRGBSurfaceWithFormatFrom (SdlImports().SDL_CreateRGBSurfaceWithFormatFrom)
#define SDL_CreateSystemCursor (SdlImports().SDL_CreateSystemCursor)
#define SDL_CreateWindow (SdlImports().SDL_CreateWindow)
#define SDL_CreateWindowFrom (SdlImports().SDL_CreateWindowFrom)
#define SDL_DestroyWindow (SdlImports().SDL_DestroyWindow)
#define SDL_DisableScreenSaver (SdlImports().SDL_DisableScreenSaver)
#define SDL_EnableScreenSaver (SdlImports().SDL_EnableScreenSaver)
#define SDL_EventState (SdlImports().SDL_EventState)
#define SDL_FlashWindow (SdlImports().SDL_FlashWindow)
#define SDL_FreeCursor (SdlImports().SDL_FreeCursor)
#define SDL_FreeSurface (SdlImports().SDL_FreeSurface)
#define SDL_GetClipboardText (SdlImports().SDL_GetClipboardText)
#define SDL_GetCurrentDisplayMode (SdlImports().SDL_GetCurrentDisplayMode)
#define SDL_GetCurrentVideoDriver (SdlImports().SDL_GetCurrentVideoDriver)
#define SDL_GetDefaultCursor (SdlImports().SDL_GetDefaultCursor)
#define SDL_GetDesktopDisplayMode (SdlImports().SDL_GetDesktopDisplayMode)
#define SDL_GetDisplayBounds (SdlImports().SDL_GetDisplayBounds)
#define SDL_GetDisplayMode (SdlImports().SDL_GetDisplayMode)
#define SDL_GetDisplayName (SdlImports().SDL_GetDisplayName)
#define SDL_GetDisplayUsableBounds (SdlImports().SDL_GetDisplayUsableBounds)
#define SDL_GetError (SdlImports().SDL_GetError)
#define SDL_GetGlobalMouseState (SdlImports().SDL_GetGlobalMouseState)
#define SDL_GetNumDisplayModes (SdlImports().SDL_GetNumDisplayModes)
#define SDL_GetNumVideoDisplays (SdlImports().SDL_GetNumVideoDisplays)
#define SDL_GetTicks (SdlImports().SDL_GetTicks)
#define SDL_GetWindowBordersSize (SdlImports().SDL_GetWindowBordersSize)
#define SDL_GetWindowData (SdlImports().SDL_GetWindowData)
#define SDL_GetWindowDisplayIndex (SdlImports().SDL_GetWindowDisplayIndex)
#define SDL_GetWindowFlags (SdlImports().SDL_GetWindowFlags)
#define SDL_GetWindowFromID (SdlImports().SDL_GetWindowFromID)
#define SDL_GetWindowID (SdlImports().SDL_GetWindowID)
#define SDL_GetWindowPosition (SdlImports().SDL_GetWindowPosition)
#define SDL_GetWindowSize (SdlImports().SDL_GetWindowSize)
#define SDL_GetWindowSurface (SdlImports().SDL_GetWindowSurface)
#define SDL_GetWindowWMInfo (SdlImports().SDL_GetWindowWMInfo)
#define SDL_HasClipboardText (SdlImports().SDL_HasClipboardText)
#define SDL_HideWindow (SdlImports().SDL_HideWindow)
#define SDL_InitSubSystem (SdlImports().SDL_InitSubSystem)
#define SDL_JoystickClose (SdlImports().SDL_JoystickClose)
#define SDL_JoystickGetAttached (SdlImports().SDL_JoystickGetAttached)
#define SDL_JoystickGetAxis (SdlImports().SDL_JoystickGetAxis)
#define SDL_JoystickGetButton (SdlImports().SDL_JoystickGetButton)
#define SDL_JoystickInstanceID (SdlImports().SDL_JoystickInstanceID)
#define SDL_JoystickNumAxes (SdlImports().SDL_JoystickNumAxes)
#define SDL_JoystickNumButtons (SdlImports().SDL_JoystickNumButtons)
#define SDL_JoystickOpen (SdlImports().SDL_JoystickOpen)
#define SDL_LockSurface (SdlImports().SDL_LockSurface)
#define SDL_MaximizeWindow (SdlImports().SDL_MaximizeWindow)
#define SDL_MinimizeWindow (SdlImports().SDL_MinimizeWindow)
#define SDL_OpenAudioDevice (SdlImports().SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (SdlImports().SDL_PauseAudioDevice)
#define SDL_PeepEvents (SdlImports().SDL_PeepEvents)
#define SDL_PumpEvents (SdlImports().SDL_PumpEvents)
#define SDL_PollEvent (SdlImports().SDL_PollEvent)
#define SDL_PushEvent (SdlImports().SDL_PushEvent)
#define SDL_QuitSubSystem (SdlImports().SDL_QuitSubSystem)
#define SDL_RaiseWindow (SdlImports().SDL_RaiseWindow)
#define SDL_RestoreWindow (SdlImports().SDL_RestoreWindow)
#define SDL_SetClipboardText (SdlImports().SDL_SetClipboardText)
#define SDL_SetCursor (SdlImports().SDL_SetCursor)
#define SDL_SetHint (SdlImports().SDL_SetHint)
#define SDL_SetSurfaceBlendMode (SdlImports().SDL_SetSurfaceBlendMode)
#define SDL_SetWindowAlwaysOnTop (SdlImports().SDL_SetWindowAlwaysOnTop)
#define SDL_SetWindowBordered (SdlImports().SDL_SetWindowBordered)
#define SDL_SetWindowData (SdlImports().SDL_SetWindowData)
#define SDL_SetWindowDisplayMode (SdlImports().SDL_SetWindowDisplayMode)
#define SDL_SetWindowFullscreen (SdlImports().SDL_SetWindowFullscreen)
#define SDL_SetWindowHitTest (SdlImports().SDL_SetWindowHitTest)
#define SDL_SetWindowMaximumSize (SdlImports().SDL_SetWindowMaximumSize)
#define SDL_SetWindowMinimumSize (SdlImports().SDL_SetWindowMinimumSize)
#define SDL_SetWindowPosition (SdlImports().SDL_SetWindowPosition)
#define SDL_SetWindowResizable (SdlImports().SDL_SetWindowResizable)
#define SDL_SetWindowSize (SdlImports().SDL_SetWindowSize)
#define SDL_SetWindowTitle (SdlImports().SDL_SetWindowTitle)
#define SDL_ShowCursor (SdlImports().SDL_ShowCursor)
#define SDL_ShowMessageBox (SdlImports().SDL_ShowMessageBox)
#define SDL_ShowWindow (SdlImports().SDL_ShowWindow)
#define SDL_StartTextInput (SdlImports().SDL_StartTextInput)
#define SDL_StopTextInput (SdlImports().SDL_StopTextInput)
#define SDL_UnlockSurface (SdlImports().SDL_UnlockSurface)
#define SDL_UpdateWindowSurfaceRects (SdlImports().SDL_UpdateWindowSurfaceRects)
#define SDL_UpperBlit (SdlImports().SDL_UpperBlit)
#define SDL_WaitEventTimeout (SdlImports().SDL_WaitEventTimeout)
#define SDL_WarpMouseInWindow (SdlImports().SDL_WarpMouseInWindow)
#define SDL_WasInit (SdlImports().SDL_WasInit)
#define SDL_free (SdlImports().SDL_free)
#define SDL_memcpy (SdlImports().SDL_memcpy)
