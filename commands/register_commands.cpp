// Binds every platform command handler to its command code (start-up, before the compiled
// scripts are loaded and bound).
#include "commands/platform_commands.h"
#include "core/menu_bar.h"
#include "script/dispatch.h"

// Walks a fixed table of code and handler pairs, then registers the menu tree's payload, and binds
// last, once the whole table has been handed over.
void RegisterPlatformCommands() {
    // A new platform command needs a row here as well as its declaration in
    // commands/platform_commands.h; without the row this function never registers its handler.
    static const struct {
        int code;
        CommandHandler handler;
    } HANDLERS[] = {
        {CMD_CLIPBOARD_COPY, CmdClipboardCopy}, {CMD_CLIPBOARD_PASTE, CmdClipboardPaste},
        {CMD_READ_CSV, CmdReadCsvFile}, {CMD_MESSAGE_BOX, CmdMessageBox},
        {CMD_FILE_OPERATION, CmdFileOperation}, {CMD_FILE_QUERY, CmdFileQuery}, {CMD_END, CmdEnd},
        {CMD_FRAME_RATE, CmdFrameRate}, {CMD_INPUT_SETTINGS, CmdInputSettings},
        {CMD_MENU_ITEM, CmdMenuItem}, {CMD_MENU_SHOW, CmdMenuShow}, {CMD_MENU_DELETE, CmdMenuDelete},
        {CMD_MENU_QUERY, CmdMenuQuery}, {CMD_MOUSE, CmdMouse}, {CMD_REGISTRY_READ, CmdRegistryRead},
        {CMD_ENGINE_SETTINGS, CmdEngineSettings}, {CMD_TRAY_ICON, CmdTrayIcon}, {CMD_WINDOW, CmdWindow},
        {CMD_WINDOW_HIDE, CmdWindowHide}, {CMD_WINDOW_QUERY, CmdWindowQuery},
    };
    for (const auto& h : HANDLERS) RegisterCommandHandler(h.code, h.handler);
    RegisterMenuTreePayload();
    BindCommandHandlers();
}
