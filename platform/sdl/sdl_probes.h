// What tests of the SDL backend's drawn popups may do while a popup's own loop holds the
// program: the engine includes none of it.
#pragma once

#include <cstdint>

// Called once when the next popup is on the screen (mapped, exposed and drawn), from inside its
// loop (null: none).
void PlatformSetMenuShownHook(void (*hook)(void* context), void* context);
// The key (PlatformKey) as if pressed in the open popup.
void PlatformMenuPressKey(uint16_t key);
