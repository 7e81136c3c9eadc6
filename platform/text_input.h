// A modal dialog that asks the player for one line of text: a title, a prompt, an input field
// with a default text, and OK as the only way out. Texts are Shift-JIS. The SDL backend asks
// zenity or kdialog when one is installed, else opens a small window of its own that takes
// typed text (it shows a box and one mark per typed character, as it has no font). Headless
// answers by a policy that tests set and writes each dialog to stderr as one line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

// Shows the dialog owned by owner and waits. On 1 *answer holds the text entered (Shift-JIS,
// without line breaks); -1 when no dialog could be shown at all.
int PlatformAskText(PlatformWindow owner, const char* title, const char* prompt, const char* defaultText,
                    std::string* answer);
