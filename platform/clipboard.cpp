// The clipboard service: the running backend keeps the text (SDL: the system clipboard with
// code page 932 converted at the edge; headless: one text in memory).
#include "platform/clipboard.h"

#include "platform/backend.h"

bool PlatformSetClipboardText(const char* text, size_t length) {
    const PlatformBackendOps* ops = PlatformRunningBackend();
    return ops && ops->setClipboardText(std::string(text ? text : "", text ? length : 0));
}

bool PlatformGetClipboardText(std::string* text) {
    const PlatformBackendOps* ops = PlatformRunningBackend();
    return ops && ops->getClipboardText(text);
}
