// Reading the user settings (qvcfg.dat) and the save-folder setting (qvsfs.dat) into
// the user settings (base/engine_settings.h), and the command line: the inputs that configure the
// engine before anything else starts. Nothing here writes a file.
#pragma once

#include <cstdint>
#include <string>

#include "base/engine_settings.h"

constexpr int COMMAND_ARG_MAX = 8;         // arguments kept after the program name
constexpr int SETTINGS_VALUE_COUNT = 32;   // int32 values in each settings file

// The command line as scripts see it: args[0] the program name, 1..8 the arguments (empty texts
// past the last) and their count. CopyCommandLineArgs fills it anew.
struct CommandLine {
    std::string args[COMMAND_ARG_MAX + 1];
    int32_t count = 0;
};
extern CommandLine g_commandLine;
// The command line as CopyCommandLineArgs left it.
inline const CommandLine& CommandLineView() { return g_commandLine; }

// The start-up switches, recognised only as the first argument and in any letter case.
enum StartupSwitch { STARTUP_SWITCH_NONE = 0, STARTUP_SWITCH_QVCFG = 1, STARTUP_SWITCH_INFO = 2 };
int StartupSwitchOf(const char* firstArgument);

// Copies at most 8 arguments after the program name into g_commandLine.
void CopyCommandLineArgs(int argc, char** argv);
// Reads qvcfg.dat from the game folder when it opens; always 0.
int LoadUserSettings();
// Applies the 32 values of a settings file, in the order the engine has always used.
void ApplyUserSettingsValues(const int32_t values[SETTINGS_VALUE_COUNT]);
// Reads qvsfs.dat when it opens and builds the save folder of the user settings; always 0.
int InitSaveFolder();
