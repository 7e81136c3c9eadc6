// Capture and sprite paste. The engine keeps no Direct3D device on this platform (texture
// layers are never given textures), so there is no render target to draw into and no tile to
// upload to: both operations are the no-device case.
#include "render/capture.h"

int CaptureScreenToLayer(ObjectNode*, ObjectNode*) { return 0; }

int PasteLayerSprite(ObjectNode*, ObjectNode*) { return 0; }
