// Plain text to and from the system clipboard. Pasted text loses its control bytes (line
// breaks, tabs) and is cut to 1024 bytes without splitting a double-byte character.
#include <cstring>

#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "base/sjis.h"
#include "platform/clipboard.h"

namespace {
}

std::string StripControlBytes(const char* text, size_t length, size_t max) {
    std::string out;
    size_t taken = 0;  // bytes of the source looked at, within the first max bytes
    const size_t limit = length < max ? length : max;
    while (taken < limit) {
        const uint8_t c = uint8_t(text[taken]);
        if (IsSjisLeadByte(c)) {
            // A character cut by the limit is dropped rather than read past it.
            if (taken + 1 >= limit) break;
            out.append(text + taken, 2);
            taken += 2;
            continue;
        }
        if (c >= 32) out.push_back(char(c));
        ++taken;
    }
    return out;
}

int32_t CmdClipboardCopy(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_CLIPBOARD_COPY)) return -1;
    if (!call.Present(0) || !call.Present(1)) return 0;
    const char* text = call.Text(1);
    PlatformSetClipboardText(text, std::strlen(text));
    return 0;
}

int32_t CmdClipboardPaste(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_CLIPBOARD_PASTE)) return -1;
    if (!call.Present(0)) return 0;
    std::string text;
    if (!PlatformGetClipboardText(&text)) return -1;
    const std::string kept = StripControlBytes(text.data(), text.size(), CLIPBOARD_PASTE_MAX);
    if (call.Present(1)) SetStringElement(call.Variable(1), call.Element(1), kept.data(), kept.size());
    return 0;
}
