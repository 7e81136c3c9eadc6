// The text-input dialog service: the running backend shows the dialog (SDL: a dialog program
// or a window of its own; headless: the answer policy).
#include "platform/text_input.h"

#include "platform/backend.h"
#include "platform/process.h"

int PlatformAskText(PlatformWindow owner, const char* title, const char* prompt, const char* defaultText,
                    int32_t limit, std::string* answer) {
    const PlatformBackendOps* ops = PlatformRunningBackend();
    if (!ops) return -1;
    if (ops->askText(owner, title ? title : "", prompt ? prompt : "", defaultText ? defaultText : "", limit, answer))
        return 1;
    // A dialog closed because the run is ending is no failure of the dialog.
    return PlatformTerminationRequested() ? 0 : -1;
}
