// Storage of the process paths; filled by the process entry.
#include "base/paths.h"

char g_exePath[PATH_BUFFER_SIZE];
char g_gameFolder[PATH_BUFFER_SIZE];
char g_projectFolder[PATH_BUFFER_SIZE];
char g_instanceName[PATH_BUFFER_SIZE];
char g_folderInstanceName[PATH_BUFFER_SIZE];
char g_appDataFolder[PATH_BUFFER_SIZE];
char g_documentsFolder[PATH_BUFFER_SIZE];
