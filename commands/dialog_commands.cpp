// The message box and the text-input dialog: both modal, owned by the main window; the script
// task that runs the command waits in it until the dialog is closed.
#include "commands/command_util.h"
#include "commands/platform_commands.h"
#include "core/input.h"
#include "core/app_window.h"
#include "base/sjis.h"
#include "platform/message_box.h"
#include "platform/text_input.h"

namespace {

constexpr size_t INPUT_TEXT_MAX = 4095;  // what the input field hands back at most

enum {
    ARG_CAPTION = 0,
    ARG_TEXT = 1,
    ARG_DEFAULT = 9,
    ARG_TEXT_VAR = 10,
    ARG_NUMBER_VAR = 11,
    ARG_OK_CANCEL = 13,
    ARG_YES_NO = 14,
    ARG_YES_NO_CANCEL = 15,
    ARG_INPUT = 16,
    ARG_LIMIT = 17,
    ARG_DEFAULT_BUTTON = 18,
    ARG_ICON = 19
};

PlatformWindow MainWindowHandle() { return g_gameWindows.list[0] ? g_gameWindows.list[0]->handle : 0; }

int32_t RunInputDialog(const CommandCall& call) {
    ForceCursorVisible();
    ApplyCursorRequest();
    const int32_t limit = call.Present(ARG_LIMIT) ? int32_t(uint32_t(uint64_t(call.Int(ARG_LIMIT)))) : 0;
    // The field holds at most its limit and never more than the 4095 bytes it hands back: the
    // player cannot type past it where the dialog can stop typing, and what a dialog program
    // hands back is cut to it.
    size_t max = INPUT_TEXT_MAX;
    if (limit > 0 && size_t(limit) < max) max = size_t(limit);
    std::string answer;
    const int asked = PlatformAskText(MainWindowHandle(), call.Text(ARG_CAPTION), call.Text(ARG_TEXT),
                                      call.Text(ARG_DEFAULT), int32_t(max), &answer);
    if (asked < 0) return -1;
    if (asked == 0) return 0;  // closed because the run is ending: nothing was entered
    const size_t length = BoundedTextLength(answer.data(), answer.size(), max);
    StoreAnswerInt(call, ARG_NUMBER_VAR, 1);  // OK is the only way out
    if (call.Present(ARG_TEXT_VAR))
        SetStringElement(call.Variable(ARG_TEXT_VAR), call.Element(ARG_TEXT_VAR), answer.data(), length);
    return 0;
}

}  // namespace

int32_t CmdMessageBox(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MESSAGE_BOX)) return -1;
    if (call.Present(ARG_INPUT)) return RunInputDialog(call);

    const int64_t defaultButton = call.Present(ARG_DEFAULT_BUTTON) ? call.Int(ARG_DEFAULT_BUTTON) : 0;
    const int64_t icon = call.Present(ARG_ICON) ? call.Int(ARG_ICON) : 0;
    const PlatformBoxIcon boxIcon = icon == 1   ? PLATFORM_BOX_INFORMATION
                                    : icon == 2 ? PLATFORM_BOX_QUESTION
                                    : icon == 3 ? PLATFORM_BOX_WARNING
                                    : icon == 4 ? PLATFORM_BOX_ERROR
                                                : PLATFORM_BOX_PLAIN;
    const std::string ok = SjisText("OK"), cancel = SjisText("キャンセル"), yes = SjisText("はい"),
                      no = SjisText("いいえ");
    PlatformButton buttons[3];
    int32_t count = 0;
    bool yesNo = false;
    if (call.Present(ARG_YES_NO_CANCEL)) {
        buttons[0] = {PLATFORM_BUTTON_YES, yes.c_str(), false};
        buttons[1] = {PLATFORM_BUTTON_NO, no.c_str(), false};
        buttons[2] = {PLATFORM_BUTTON_CANCEL, cancel.c_str(), false};
        count = 3;
        yesNo = true;
    } else if (call.Present(ARG_YES_NO)) {
        buttons[0] = {PLATFORM_BUTTON_YES, yes.c_str(), false};
        buttons[1] = {PLATFORM_BUTTON_NO, no.c_str(), false};
        count = 2;
        yesNo = true;
    } else if (call.Present(ARG_OK_CANCEL)) {
        buttons[0] = {PLATFORM_BUTTON_OK, ok.c_str(), false};
        buttons[1] = {PLATFORM_BUTTON_CANCEL, cancel.c_str(), false};
        count = 2;
    } else {
        buttons[0] = {PLATFORM_BUTTON_OK, ok.c_str(), false};
        count = 1;
    }
    // A default button the box does not have leaves the first one the default.
    int32_t chosenDefault = defaultButton == 2 ? 1 : defaultButton == 3 ? 2 : 0;
    if (chosenDefault >= count) chosenDefault = 0;
    buttons[chosenDefault].isDefault = true;

    ForceCursorVisible();
    ApplyCursorRequest();
    const int32_t answer =
        PlatformShowMessageBox(MainWindowHandle(), call.Text(ARG_CAPTION), call.Text(ARG_TEXT), buttons, count, boxIcon);
    if (!call.Present(ARG_NUMBER_VAR)) return 0;
    int64_t stored = 0;
    if (!yesNo) stored = answer == PLATFORM_BUTTON_OK ? 1 : answer == PLATFORM_BUTTON_CANCEL ? 2 : 0;
    else
        stored = answer == PLATFORM_BUTTON_YES      ? 1
                 : answer == PLATFORM_BUTTON_NO     ? 2
                 : answer == PLATFORM_BUTTON_CANCEL ? 3
                                                    : 0;
    if (stored) StoreAnswerInt(call, ARG_NUMBER_VAR, stored);
    return 0;
}
