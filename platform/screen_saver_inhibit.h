// Whether the desktop may start its screen saver (or blank the screen) while the game runs.
// Two doors, because desktops listen at different ones: the video system's own switch (SDL's,
// which on X11 suspends the X screen saver) and the freedesktop ScreenSaver service on the
// session D-Bus, which GNOME, KDE, XFCE and the others answer with an inhibit cookie.
#pragma once

// Blocks the screen saver (true) or lets it start again (false). No effect when already so.
void PlatformBlockScreenSaver(bool block);
// True while the session's ScreenSaver service holds an inhibit of ours.
bool PlatformScreenSaverInhibitHeld();
