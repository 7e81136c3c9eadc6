// What the X11 adapters of the SDL backend (sdl_x11_*) share about the connections they open themselves.
#pragma once

// A connection the engine opened itself to SDL's X server (window checks, other programs'
// placements): a loss found on it also only raises the quit flag and marks the display lost,
// instead of Xlib ending the process from whichever thread found it. Null is ignored.
void SdlWatchOwnConnection(struct _XDisplay* display);
