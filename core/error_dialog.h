// The error dialog through the platform's message box, with the developer-mode button that
// opens the failing script in the author's editor at the failing line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t ERROR_DIALOG_EDIT = 1033;
constexpr int32_t ERROR_DIALOG_CLOSE = 1034;

// The editor for a script: $VISUAL, then $EDITOR (each may carry leading arguments), then the
// desktop's opener (xdg-open). Returns the program and its leading arguments; empty when none
// is found.
std::vector<std::string> FindScriptEditor();
// The argument vector that starts editor (program and leading arguments) on scriptPath at
// line: the editor's file name picks the argument form from the known editors (compared
// without letter case); an unknown editor gets the path alone.
std::vector<std::string> BuildEditorCommand(const std::vector<std::string>& editor, const std::string& scriptPath,
                                            int32_t line);
// Opens the script of the last report in the editor; false when nothing could be started.
bool LaunchScriptEditor(const std::string& scriptFile, int32_t line);
// Shows the dialog now, on the calling thread (the main thread).
void ShowErrorDialogNow(const char* title, const char* text);
// The error dialog of a report: shown now on the thread that installed the dialog, queued for
// it from any other thread.
void ShowErrorDialog(const char* title, const char* text);
// A warning box without a code: shown or queued as the error dialog is.
void ShowWarningBox(const char* title, const char* text);
// Error dialog and message boxes through the platform: the calling thread becomes the one that
// may open boxes. Boxes asked for on other threads wait in a queue that the main loop shows (so
// no thread opens a modal box while it holds a lock).
void InstallErrorDialog();
// Shows the dialogs other threads queued; called by the thread that installed the dialog.
void ShowQueuedErrorDialogs();
