// Message boxes: a modal box with a title, a text and buttons; returns the chosen button's id.
// Texts are Shift-JIS. Under the headless backend no box appears: each box is written to stderr
// as one line and answered by the policy that tests set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

// Button ids, numbered like the answers of the system boxes they stand for.
enum PlatformButtonId : int32_t {
    PLATFORM_BUTTON_NONE = 0,
    PLATFORM_BUTTON_OK = 1,
    PLATFORM_BUTTON_CANCEL = 2,
    PLATFORM_BUTTON_YES = 6,
    PLATFORM_BUTTON_NO = 7,
};

struct PlatformButton {
    int32_t id;
    const char* label;  // Shift-JIS; a "&" before a letter marks its mnemonic
    bool isDefault;     // answered by Return (and by the headless default policy)
};

// The icon a box asks for; a backend without one of them shows the nearest it has.
enum PlatformBoxIcon : uint8_t {
    PLATFORM_BOX_PLAIN = 0,  // no icon
    PLATFORM_BOX_INFORMATION,
    PLATFORM_BOX_WARNING,
    PLATFORM_BOX_ERROR,
    PLATFORM_BOX_QUESTION,
};

// Shows a modal box owned by owner (0: none) and waits for an answer; returns the id of the
// button chosen, or the cancel-like answer (the last button's id) when the box is closed
// another way. With no buttons an OK button is shown. A box in a window closes when the run is
// asked to end (PlatformTerminationRequested), and none opens after that: the answer is then
// PLATFORM_BUTTON_NONE, which chooses nothing.
int32_t PlatformShowMessageBox(PlatformWindow owner, const char* title, const char* text,
                               const PlatformButton* buttons, int32_t buttonCount, PlatformBoxIcon icon);
