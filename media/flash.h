// The Flash control: released at shutdown.
#pragma once

// Releases the control; harmless when none was created.
void ReleaseFlashControl();
