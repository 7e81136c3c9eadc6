// The user's special folders, as native UTF-8 paths without a trailing '/'.
#pragma once

#include <string>

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string PlatformUserDataFolder();
// The user's documents folder: XDG_DOCUMENTS_DIR of ~/.config/user-dirs.dirs (or
// $XDG_CONFIG_HOME), else ~/Documents.
std::string PlatformDocumentsFolder();
// The running executable's full path (native UTF-8), empty when it cannot be read.
std::string PlatformExecutablePath();
