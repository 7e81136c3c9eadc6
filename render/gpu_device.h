// The GPU drawing device: brought up at start-up (or left down, so that the processor draws) and
// released at shutdown together with the textures that capture the screen.
#pragma once

// 0 the device is up, 1 fall back to processor drawing, -1 stop.
int InitDirect3D();
// Releases the textures holding screen captures; harmless when there are none.
void ReleaseCaptureTextures();
// Releases the device; harmless when it never came up.
void ReleaseDirect3D();
