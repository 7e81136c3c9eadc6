// A modal dialog that asks the player for one line of text: a title, a prompt, an input field
// with a default text, and OK as the only way out. Texts are Shift-JIS. The SDL backend asks
// zenity or kdialog when one is installed, else opens a small window of its own that draws the
// prompt and the typed text with the system's fonts (platform/text_input_draw.h). Headless
// answers by a policy that tests set and writes each dialog to stderr as one line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

// Shows the dialog owned by owner and waits. The field holds at most limit bytes of Shift-JIS
// (the default text is cut to it, and typing stops there); a dialog program cannot be limited,
// so the caller still cuts what it hands back. On 1 *answer holds the text entered (Shift-JIS,
// without line breaks); 0 when the dialog closed, or never opened, because the run is asked to
// end (PlatformTerminationRequested; *answer untouched); -1 when no dialog could be shown.
int PlatformAskText(PlatformWindow owner, const char* title, const char* prompt, const char* defaultText,
                    int32_t limit, std::string* answer);
