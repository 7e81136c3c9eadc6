// Binds every platform command handler to its command code (start-up, before the compiled
// scripts are loaded and bound).
#include "commands/platform_commands.h"
#include "script/dispatch.h"

void RegisterPlatformCommands() {
    static const struct {
        int code;
        CommandHandler handler;
    } kHandlers[] = {
        {5, CmdClipboardCopy}, {6, CmdClipboardPaste}, {8, CmdReadCsvFile}, {10, CmdMessageBox},
        {21, CmdFileOperation}, {22, CmdFileQuery}, {14, CmdEnd}, {29, CmdFrameRate},
        {50, CmdInputSettings}, {63, CmdMenuItem}, {64, CmdMenuShow}, {65, CmdMenuDelete},
        {66, CmdMenuQuery}, {70, CmdMouse}, {76, CmdRegistryRead}, {91, CmdEngineSettings}, {98, CmdTrayIcon},
        {103, CmdWindow}, {104, CmdWindowHide}, {105, CmdWindowQuery},
    };
    for (const auto& h : kHandlers) RegisterCommandHandler(h.code, h.handler);
    RegisterMenuTreePayload();
    BindCommandHandlers();
}
