// The Flash control. None is ever created yet, so release has nothing to free.
#include "media/flash.h"

void ReleaseFlashControl() {}
