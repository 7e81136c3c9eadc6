// The font service over FreeType, drawing the fonts fontconfig knows. The engine reaches it
// through PlatformSystemFontService (platform/font.h).
#pragma once

#include "platform/font.h"

// The FreeType backend over the fonts fontconfig knows.
const PlatformFontService* FreeTypeFontService();
