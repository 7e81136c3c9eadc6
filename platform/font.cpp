// The font service's dispatcher: the one backend that draws the system's fonts here.
#include "platform/font.h"

#include "platform/freetype/font_freetype.h"

const PlatformFontService* PlatformSystemFontService() { return FreeTypeFontService(); }
