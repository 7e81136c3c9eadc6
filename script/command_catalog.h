// The engine's own table of script commands: per command code its name and its argument list
// (name, value type, range check), in argument-id order. The compiled command list that a
// project ships is generated from this table by the project writer (tools/qvasm), which
// compiles this same source, so the two cannot drift. At run time the engine reads the
// project's compiled list; this table is only the source it is made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int COMMAND_SLOT_COUNT = 120;
constexpr int COMMAND_ARG_ID_LIMIT = 100;  // argument ids 0 to 99

enum ArgType : uint8_t { ARG_TYPE_NUMBER = 0, ARG_TYPE_STRING = 1, ARG_TYPE_RAW = 2 };

// Every command code, by name: the catalogue below, the handlers' registrations and the
// handlers' argument evaluation all use these. Codes 17 to 20, 30 to 42, 60, 83 and 111 to 119
// hold no command.
enum CommandCode : int {
    CMD_ARGS_ONLY_0 = 0, CMD_LAYER = 1, CMD_LAYER_EFFECT = 2, CMD_LAYER_DELETE = 3, CMD_LAYER_GET = 4,
    CMD_CLIPBOARD_COPY = 5, CMD_CLIPBOARD_PASTE = 6, CMD_ARGS_ONLY_7 = 7, CMD_READ_CSV = 8,
    CMD_NO_OP_9 = 9, CMD_MESSAGE_BOX = 10, CMD_ELSEIF = 11, CMD_EMOTE_CONTROL = 12,
    CMD_EMOTE_QUERY = 13, CMD_END = 14, CMD_ENGINE_SWITCHES = 15, CMD_ARGS_ONLY_16 = 16,
    CMD_FILE_OPERATION = 21, CMD_FILE_QUERY = 22, CMD_FLASH_OPEN = 23, CMD_FLASH_CLOSE = 24,
    CMD_FLASH_QUERY = 25, CMD_DECLARE_FLOAT = 26, CMD_FONT_SETTINGS = 27, CMD_FONT_QUERY = 28,
    CMD_FRAME_RATE = 29, CMD_GOTO = 43, CMD_GOSUB = 44, CMD_IF = 45, CMD_ELSE = 46, CMD_IF_EXIT = 47,
    CMD_IF_REPEAT = 48, CMD_END_IF = 49, CMD_INPUT_SETTINGS = 50, CMD_DECLARE_INT = 51,
    CMD_NO_OP_52 = 52, CMD_LABEL_EXISTS = 53, CMD_LET = 54, CMD_SAVE_LOAD = 55, CMD_LOOP = 56,
    CMD_BREAK = 57, CMD_CONTINUE = 58, CMD_LOOP_END = 59, CMD_MATH = 61, CMD_PROJECT_CAMERA = 62,
    CMD_MENU_ITEM = 63, CMD_MENU_SHOW = 64, CMD_MENU_DELETE = 65, CMD_MENU_QUERY = 66,
    CMD_ARGS_ONLY_67 = 67, CMD_ARGS_ONLY_68 = 68, CMD_ARGS_ONLY_69 = 69, CMD_MOUSE = 70,
    CMD_MOVIE_PLAY = 71, CMD_MOVIE_STOP = 72, CMD_MOVIE_QUERY = 73, CMD_ARGS_ONLY_74 = 74,
    CMD_NO_OP_75 = 75, CMD_REGISTRY_READ = 76, CMD_RETURN = 77, CMD_NO_OP_78 = 78, CMD_MESSAGE_END = 79,
    CMD_NO_OP_80 = 80, CMD_NO_OP_81 = 81, CMD_NO_OP_82 = 82, CMD_SAVE = 84, CMD_SAVE_FREE = 85,
    CMD_ARGS_ONLY_86 = 86, CMD_SOUND = 87, CMD_SOUND_DELETE = 88, CMD_SOUND_QUERY = 89,
    CMD_DECLARE_STRING = 90, CMD_ENGINE_SETTINGS = 91, CMD_SCRIPT_LIST_QUERY = 92, CMD_TASK_START = 93,
    CMD_TASK_END = 94, CMD_TASK_QUERY = 95, CMD_MESSAGE_SETTINGS = 96, CMD_MESSAGE_QUERY = 97,
    CMD_TRAY_ICON = 98, CMD_ARGS_ONLY_99 = 99, CMD_VARIABLE_OPS = 100, CMD_VARIABLE_QUERY = 101,
    CMD_WAIT = 102, CMD_WINDOW = 103, CMD_WINDOW_HIDE = 104, CMD_WINDOW_QUERY = 105,
    CMD_MESSAGE_APPEND_TEXT = 106, CMD_FRAME_SEQUENCE = 107, CMD_FRAME_SEQUENCE_FREE = 108,
    CMD_FRAME_SEQUENCE_QUERY = 109, CMD_MESSAGE_PRINT_VALUE = 110,
};

struct ArgSpec {
    std::string name;   // empty for an unused id
    uint8_t type = ARG_TYPE_NUMBER;
    uint8_t check = 0;  // range check kind 0 to 28
};

struct CommandSpec {
    std::string name;   // empty for a slot without a command
    std::vector<ArgSpec> args;  // index = argument id
};

// The 120 slots, built once on first use.
const std::vector<CommandSpec>& CommandCatalog();

// The code of a command name (exact), or -1.
int FindCommandCode(const char* name);
// The argument id of name in command code, or -1.
int FindCommandArg(int code, const char* name);
