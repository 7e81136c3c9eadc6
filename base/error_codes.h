// Every six-digit code the engine reports, one name per code. Players, scripts and tests see the
// numbers (in the dialog and on standard error), so a value never changes; a code that several
// subsystems report has one shared name in the first group. The texts are in base/error_report.cpp
// (the built-in ones) or in the compiled error texts.
#pragma once

#include <cstdint>

// Shared by every subsystem: memory, whole files, named objects, arguments and stored data.
constexpr int32_t ERR_LICENSE_NOTICE = 100000;      // the licence dialog, not a failure
constexpr int32_t ERR_NO_MEMORY = 100010;           // also: a picture wider than the engine draws
constexpr int32_t ERR_FILE_TYPE = 100030;           // the file found is of no kind the command reads
constexpr int32_t ERR_NO_ORDER_KEY = 100240;        // a new node has no order key
constexpr int32_t ERR_ARG_RANGE = 101000;
constexpr int32_t ERR_OBJECT_MISSING = 101250;      // the named layer, menu or other node does not exist
constexpr int32_t ERR_FILE_UNREADABLE = 104010;     // the named file is there but cannot be read
constexpr int32_t ERR_FILE_NO_MEMORY = 104030;      // no memory to read or to make the named file
constexpr int32_t ERR_FILE_MISSING = 104060;
constexpr int32_t ERR_SUBSCRIPT_RANGE = 107010;     // an element number outside its array or list
constexpr int32_t ERR_LABEL_MISSING = 108180;
constexpr int32_t ERR_NOT_NUMBER = 108210;          // a text that does not convert to a number
constexpr int32_t ERR_STORED_DATA_DAMAGED = 900000; // a saved type, dimension count or state magic out of range

// Object trees and paths.
constexpr int32_t ERR_OBJECT_NO_GROUP = 100230;     // a group on the path is missing
constexpr int32_t ERR_OBJECT_NAME_SPACE = 100242;   // a space in a name that goes the long way
constexpr int32_t ERR_OBJECT_PATH_LONG = 100245;    // a joined path would exceed 255 bytes (no text of its own)
constexpr int32_t ERR_OBJECT_NO_PATH = 900020;

// Command arguments (the dispatcher).
constexpr int32_t ERR_ARG_MIN = 101010;
constexpr int32_t ERR_ARG_COLOR = 101020;
constexpr int32_t ERR_ARG_COLOR0 = 101030;
constexpr int32_t ERR_ARG_ABOVE3 = 101210;
constexpr int32_t ERR_ARG_NEGATIVE = 101220;
constexpr int32_t ERR_COMMAND_NOT_BUILT = 900055;

// Variables and expressions.
constexpr int32_t ERR_VAR_TOO_MANY = 101100;
constexpr int32_t ERR_VAR_NO_ELEMENTS = 101110;
constexpr int32_t ERR_VAR_WRONG_KIND = 101140;
constexpr int32_t ERR_VAR_NOT_ASSIGNABLE = 101150;
constexpr int32_t ERR_VAR_DEFINITION_RANGE = 900070;
constexpr int32_t ERR_EXPR_NO_VARIABLE = 108010;
constexpr int32_t ERR_EXPR_MIXED = 160010;
constexpr int32_t ERR_EXPR_BAD_OPCODE = 900030;

// The variable command.
constexpr int32_t ERR_VAROPS_EMPTY_TEXT = 101450;
constexpr int32_t ERR_VAROPS_NUMERIC_PAIR = 108200;
constexpr int32_t ERR_VAROPS_NOT_STRING = 108220;
constexpr int32_t ERR_VAROPS_EXTRACT_FIRST = 120010;
constexpr int32_t ERR_VAROPS_EXTRACT_COUNT = 120020;
constexpr int32_t ERR_VAROPS_REMOVE_FIRST = 120110;
constexpr int32_t ERR_VAROPS_REMOVE_COUNT = 120120;

// Flow of control and tasks.
constexpr int32_t ERR_TASK_GROUP_PATH = 101293;
constexpr int32_t ERR_BLOCK_OUTSIDE = 101300;
constexpr int32_t ERR_TASK_MISSING = 101400;
constexpr int32_t ERR_TASK_SYSTEM = 101420;
constexpr int32_t ERR_BLOCK_TOO_DEEP = 101600;
constexpr int32_t ERR_STATE_SCRIPT = 102130;
constexpr int32_t ERR_LOOP_END_ALONE = 108120;

// Compiled scripts and the project files: a damaged or hostile body, settings out of range.
constexpr int32_t ERR_VARIABLE_TABLE_VERSION = 105000;  // written by another compiler version
constexpr int32_t ERR_UNKNOWN_COMMAND = 900050;
constexpr int32_t ERR_PROJECT_TITLE_LONG = 901000;
constexpr int32_t ERR_COMPILED_FILE_DAMAGED = 901010;
constexpr int32_t ERR_PROJECT_SETTING_RANGE = 901020;   // window size or frame-thread switch
constexpr int32_t ERR_SCRIPT_NUMBER_RANGE = 901030;     // a script file's number outside the list
constexpr int32_t ERR_SCRIPT_DAMAGED = 901050;

// Packs and file sources, besides the shared file codes.
constexpr int32_t ERR_PACK_DAMAGED_ENTRY = 104100;      // an entry of a pack does not read back
constexpr int32_t ERR_PACK_TOO_MANY_FOLDERS = 104110;
constexpr int32_t ERR_PACK_FOLDERS_TOO_DEEP = 104111;
constexpr int32_t ERR_PACK_FORMAT = 104120;             // not a pack of the format this engine reads
constexpr int32_t ERR_PACK_TOO_MANY_PACKS = 104130;
constexpr int32_t ERR_PACK_TOO_MANY_ENTRIES = 104140;
constexpr int32_t ERR_PACK_DUPLICATE_ENTRY = 104150;
constexpr int32_t ERR_PACK_INFLATE_NO_MEMORY = 106010;
constexpr int32_t ERR_PACK_INFLATE_BUFFER = 900040;     // an entry inflates past its stated size
constexpr int32_t ERR_PACK_NOT_OPENED = 901040;
constexpr int32_t ERR_PACK_DIRECTORY_DAMAGED = 901190;  // a directory entry runs past the directory

// Picture decoders.
constexpr int32_t ERR_BMP_SIGNATURE = 100070;           // not a BMP file
constexpr int32_t ERR_BMP_DATA_OFFSET = 100080;         // the pixel data is not where the headers say
constexpr int32_t ERR_BMP_COMPRESSED = 100090;          // a compressed or unsupported bit count
constexpr int32_t ERR_IMAGE_TOO_LARGE = 100091;         // wider or taller than the engine draws (or empty)
constexpr int32_t ERR_BMP_NEGATIVE_HEIGHT = 100092;
constexpr int32_t ERR_PNG_DECODE = 100200;
constexpr int32_t ERR_JPEG_DECODE = 100210;
constexpr int32_t ERR_GIF_DECODE = 100215;
constexpr int32_t ERR_PSD_NOT_DRAWN = 100220;           // a PSD file, which the engine does not draw

// Layers, their effects and the compositor.
constexpr int32_t ERR_LAYER_SIZE_PAIR = 100243;         // only one of width and height for a leaf
constexpr int32_t ERR_LAYER_SIZE_NO_IMAGE = 100244;     // leaf width or height without an image
constexpr int32_t ERR_RULE_SIZE_MISMATCH = 100310;
constexpr int32_t ERR_LAYER_LEAF_MISSING = 101230;      // a missing leaf without image or share
constexpr int32_t ERR_LAYER_GROUP_IMAGE = 101280;       // image or share on a group path
constexpr int32_t ERR_EFFECT_SWAP_RECT = 101281;
constexpr int32_t ERR_EFFECT_ROTATE_RECT = 101282;
constexpr int32_t ERR_EFFECT_MOSAIC_RECT = 101283;
constexpr int32_t ERR_EFFECT_SCATTER_RECT = 101284;
constexpr int32_t ERR_EFFECT_GROUP_TARGET = 101291;
constexpr int32_t ERR_LAYER_POINT_MISSING = 101295;     // the layer point query lacks a coordinate
constexpr int32_t ERR_EFFECT_COPY_NO_TARGET = 101296;
constexpr int32_t ERR_EFFECT_SWAP_NO_TARGET = 101297;
constexpr int32_t ERR_EFFECT_COMPOSITE_NO_TARGET = 101298;

// Windows and menus.
constexpr int32_t ERR_MENU_NO_CAPTION = 100260;
constexpr int32_t ERR_ARG_BAD_VALUE = 101310;
constexpr int32_t ERR_SUBWINDOW_NO_TITLE = 101320;
constexpr int32_t ERR_HIDE_MAIN_WINDOW = 101330;
constexpr int32_t ERR_DISPLAY_MODE_REFUSED = 105210;

// Text and fonts.
constexpr int32_t ERR_FONT_NUMBER_MISSING = 101240;
constexpr int32_t ERR_MESSAGE_TOO_LONG = 102000;        // the text or the ops would not fit
constexpr int32_t ERR_MESSAGE_VALUE_TOO_LONG = 102030;  // a printed value over MESSAGE_VALUE_MAX
constexpr int32_t ERR_FONT_OPEN = 102040;               // the slot's face cannot be opened
constexpr int32_t ERR_MESSAGE_BAD_OP = 900010;          // an op code the output does not know

// Sound and movies.
constexpr int32_t ERR_SOUND_FILE_FOR_GROUP = 101292;
constexpr int32_t ERR_MOVIE_EMPTY_PATH = 101510;
constexpr int32_t ERR_MOVIE_GRAPH = 101520;
constexpr int32_t ERR_SOUND_RING_FULL = 110200;         // more requests than the ring holds

// Save files.
constexpr int32_t ERR_SAVE_OPEN = 102100;               // the save file cannot be opened
constexpr int32_t ERR_SAVE_NO_ENTRY = 102110;           // the data number has no entry
constexpr int32_t ERR_SAVE_TYPE = 102120;               // saved type differs from the target's
constexpr int32_t ERR_SAVE_CREATE = 102140;             // the save file cannot be created or rewritten
constexpr int32_t ERR_SAVE_NAME_SEPARATOR = 102150;     // the name holds a separator
constexpr int32_t ERR_SAVE_NAME_LONG = 102160;
constexpr int32_t ERR_SAVE_PENDING = 102170;            // the data number already holds a record
constexpr int32_t ERR_SAVE_OUTSIDE = 102180;            // a link on the way leads out of the save folder
constexpr int32_t ERR_SAVE_MAGIC = 108030;              // not a save file (also: too short to be one)
constexpr int32_t ERR_SAVE_VERSION = 108040;
constexpr int32_t ERR_SAVE_IMAGE_TO_VARIABLE = 108050;
constexpr int32_t ERR_SAVE_BYTE_COUNT = 108070;         // a stored size or count does not fit
constexpr int32_t ERR_SAVE_DIMENSIONS = 108080;
constexpr int32_t ERR_SAVE_DIMENSION_SIZE = 108090;
constexpr int32_t ERR_SAVE_VARIABLE_TO_IMAGE = 108100;
constexpr int32_t ERR_SAVE_NO_IMAGE_BLOCK = 108110;
// A record that is not what the engine wrote: its stream does not inflate to its size or fails
// its checksum, a text claims more than a text can hold, or the offset table leads to another
// data number's entry.
constexpr int32_t ERR_SAVE_DAMAGED = 901200;

// Developer mode's exchange with the script compiler, and the locks of a start. qvasm names the
// exchange's codes in its messages too.
constexpr int32_t ERR_PROJECT_FOLDER_REFUSED = 111010;  // the project folder written back is no usable folder
constexpr int32_t ERR_EXCHANGE_NOT_OWN = 111020;        // a block or the lock is another user's, or others may write it
constexpr int32_t ERR_EXCHANGE_LOCK_TIMEOUT = 111030;   // another exchange kept the lock too long
constexpr int32_t ERR_LOCK_NOT_OWN = 111040;            // a lock folder, link or file another user owns or may change
constexpr int32_t ERR_LOCK_NOT_MADE = 901110;           // the lock folder, a folder on the way, or a lock file cannot be made
constexpr int32_t ERR_STARTUP_LOCK_WAIT = 901120;       // another start of the game held the start-up lock too long

// The run's set-up and the outputs a run was asked to write.
constexpr int32_t ERR_WORKER_THREAD_START = 901060;     // the worker threads could not all be started
constexpr int32_t ERR_OUTPUT_NOT_WRITTEN = 901070;      // an output file could not be written (name, reason)
constexpr int32_t ERR_NO_DISPLAY = 901080;              // no platform backend reached the display asked for
constexpr int32_t ERR_EXECUTABLE_DAMAGED = 901090;      // the executable's size marker reads 0
constexpr int32_t ERR_STARTUP_STOPPED = 901100;         // a step stopped start-up without saying why
constexpr int32_t ERR_WINDOW_NOT_CREATED = 901150;      // the main window could not be made
constexpr int32_t ERR_NO_SYSTEM_START = 901160;         // no SYSTEM_START label (or no SYSTEM task to start at it)
constexpr int32_t ERR_GPU_START_FAILED = 901170;        // the drawing device failed past the processor's help
// The script compiler stopped the start (it failed, or its hand-over could not be used) and no
// other report said so; the compiler's own message stays the one shown.
constexpr int32_t ERR_COMPILER_STOPPED_START = 901180;
