// The table of script commands and their argument lists, written compactly: each argument list
// is a comma-separated run of "name type[:check]" entries in id order, where type is n (number),
// s (string) or r (raw expression), "p1..p16 n" expands to sixteen names, and "-" or "-N"
// leaves one or N ids unused. Subsystems add their commands' lists here as they build them.
#include "script/command_catalog.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Turns compact text descriptions of the script commands into a table indexed by command code, and
// looks up commands and arguments by name in it. CommandCatalog builds the table on its first call
// by running each row's argument text through ParseArgList, and later calls return the same table.
// Both lookups go through CommandCatalog, so no set-up call is needed before them. An argument's
// id is never written down: it is the position the entry lands on while its list is parsed, so the
// order inside each list is part of the data.
struct CatalogEntry {
    // Used directly as the index into the table of COMMAND_SLOT_COUNT slots, without a bounds
    // check, so it has to stay from 0 to 119.
    int code;
    // Matched character for character by FindCommandCode, and an empty name there means that the
    // slot holds no command.
    const char* name;
    // An empty string gives a command without arguments, because the parser's first read already
    // finds nothing.
    const char* args;
};

// Rows may stand in any order, since each is stored under its code, but two rows with one code
// would leave only the later one. Inside an argument list the order matters: a new entry in the
// middle moves every id after it, and handlers ask for arguments by number. Add new names at the
// end, or in a gap left by a dash, and replace a dropped name with a dash. In the layer list path
// is id 0 and height is id 8, the -2 takes ids 9 and 10, and texattr is therefore id 11.
const CatalogEntry CATALOG[] = {
    {CMD_ARGS_ONLY_0, "argsonly0", ""},
    {CMD_LAYER, "layer",
     "path s, no n, show n, opacity n, x n, y n, order n, width n, height n, -2, texattr n, texture n, "
     "offscreen n, drawnow n, x100 n, y100 n, scalex n, scaley n, yaw n, pitch n, roll n, centrex n, centrey n, "
     "emotex n, emotey n, spare n, saturation n:12, emotecolor n, reserved n, partner s, crossfade n:12, "
     "shrink n:3, image s, share s, mask s, -, threshold n:12, rule s, ruleno n, vague n, blend n, -, user1 n, "
     "user2 n"},
    {CMD_LAYER_EFFECT, "layereffect",
     "layer s, layer2 s, layer3 s, layer4 s, no n, no2 n, no3 n, no4 n, -, p1 n, p2 n, text s, left n, top n, "
     "right n, bottom n, width n, height n, left100 n, top100 n, right100 n, bottom100 n, width100 n, "
     "height100 n, nearest n, bilinear n, bicubic n, supersample n, lanczos n, rotate n, -, saturation n, "
     "colorbalance n, sepia n, composite n, compositedual n, masked n, ruletrans n, keepdiff n, keepequal n, "
     "trim n, canvas n, brightness n, threshold n, flip n, mirror n, mosaic n, blur n, blurh n, blurv n, "
     "blurfast n, shadow n, shadowfast n, scatter n, waveh n, wavev n, wave n, negative n, fillcolor n, "
     "fillalpha n, fill n, swirl n, font n, drawtext n, copyall n, copy n, swap n, swapall n, sprite n, "
     "capture n"},
    {CMD_LAYER_DELETE, "layerdelete", "path s, no n"},
    {CMD_LAYER_GET, "layerget",
     "path s, no n, exists n, visible n, opacity n, x n, y n, order n, -, threshold n, rule n, vague n, blend n, "
     "width n, height n, x100 n, y100 n, scalex n, scaley n, emotex n, emotey n, spare n, kind n, wincolor n, "
     "winalpha n, winpixel n, color n, bounds n, user1 n, user2 n, var n, px n, py n"},
    {CMD_CLIPBOARD_COPY, "clipcopy", "copy n, text s"},
    {CMD_CLIPBOARD_PASTE, "clippaste", "paste n, var s"},
    {CMD_ARGS_ONLY_7, "argsonly7", ""},
    {CMD_READ_CSV, "csvread", "file s, count n, store n, var s"},
    {CMD_NO_OP_9, "nop9", ""},
    {CMD_MESSAGE_BOX, "messagebox",
     "caption s, text s, -7, default s, strvar s, var n, -, okcancel n, yesno n, yesnocancel n, "
     "input n, limit n, defbutton n, icon n"},
    {CMD_ELSEIF, "elseif", "cond n, next r"},
    {CMD_EMOTE_CONTROL, "emote",
     "layer s, no n, flag n, -, switch n, scalea n, scaleb n, scalec n, five n, five1..five5 n, op253 n, "
     "timeline s, play n, stop n, time n, weight n, names n, values n, count n, restore s"},
    {CMD_EMOTE_QUERY, "emotequery", "layer s, no n, timeline s, var n, op252 n, playing n, exists n, snapshot n"},
    {CMD_END, "end", "restart n"},
    {CMD_ENGINE_SWITCHES, "switches", "a0..a99 n"},
    {CMD_ARGS_ONLY_16, "argsonly16", ""},
    {CMD_FILE_OPERATION, "fileop",
     "file s, dest s, folder s, mkdir n, copy n, delete n, open n, openwait n, params s, quality n, "
     "layer s, number n, bmp n, png n, jpeg n, imagetable n:7, soundtable n:7"},
    {CMD_FILE_QUERY, "filequery", "folder s, data s, image s, sound s, exists n, size n, program n, var s"},
    {CMD_FLASH_OPEN, "flashopen", "file s, play n, x n, y n, width n, height n, value n"},
    {CMD_FLASH_CLOSE, "flashclose", ""},
    {CMD_FLASH_QUERY, "flashquery", "playing n, variable n, x n, y n, width n, height n, frame n, value n, frames n, var n"},
    {CMD_DECLARE_FLOAT, "dimfloat", "var r, value r"},
    {CMD_FONT_SETTINGS, "font", "slot n, no n, face s, antialias n, color n:24, color2 n:24, gradient n:8, orient n:5, cell n:3, "
                 "size n:12, height n:12, bold n:3"},
    {CMD_FONT_QUERY, "fontquery", "no n, face n, antialias n, color n, color2 n, gradient n, orient n, cell n, size n, "
                      "height n, bold n, count n, spare n, notjapanese n, width n, glyphheight n, -, char s, var s"},
    {CMD_FRAME_RATE, "framerate", "fps n:2, skip n"},
    {CMD_GOTO, "goto", "label s"},
    {CMD_GOSUB, "gosub", "label s, i1..i16 n, f1..f16 r, s1..s16 s"},
    {CMD_IF, "if", "cond n, next r, end r"},
    {CMD_ELSE, "else", "end r"},
    {CMD_IF_EXIT, "ifexit", "n n"},
    {CMD_IF_REPEAT, "ifrepeat", "n n"},
    {CMD_END_IF, "endif", ""},
    {CMD_INPUT_SETTINGS, "input", "keyboard n, joystick n, mouse n"},
    {CMD_DECLARE_INT, "dimint", "var r, value r"},
    {CMD_NO_OP_52, "nop52", ""},
    {CMD_LABEL_EXISTS, "labelexists", "label s, var n, get n"},
    {CMD_LET, "let", "target r, value r"},
    {CMD_SAVE_LOAD, "load", "file s, dno n:16, var s, layer s, layerno n"},
    {CMD_LOOP, "loop", "count n, end r"},
    {CMD_BREAK, "break", "n n"},
    {CMD_CONTINUE, "continue", "n n"},
    {CMD_LOOP_END, "endloop", ""},
    {CMD_MATH, "math", "var n, x r, y r, text s, sin n, asin n, sinh n, cos n, acos n, cosh n, tan n, atan n, "
                  "atan2 n, tanh n, sqrt n, abs n, exp n, log n, log10 n, pow n, random n, crc32 n"},
    {CMD_PROJECT_CAMERA, "camera", "ints n, reals n"},
    {CMD_MENU_ITEM, "menuitem", "path s, caption s, order n, shown n, enabled n, ticked n, id n"},
    {CMD_MENU_SHOW, "menushow", "path s, show n"},
    {CMD_MENU_DELETE, "menudelete", "path s"},
    {CMD_MENU_QUERY, "menuquery", "var s, path s, caption n, exists n, order n, shown n, enabled n, ticked n, id n"},
    {CMD_ARGS_ONLY_67, "argsonly67", ""},
    {CMD_ARGS_ONLY_68, "argsonly68", ""},
    {CMD_ARGS_ONLY_69, "argsonly69", ""},
    {CMD_MOUSE, "mouse",
     "mode n:4, delay n, reshowmove n, reshowbutton n, reshowwheel n, x n, y n, shape n, hotx n, "
     "hoty n, layer s"},
    {CMD_MOVIE_PLAY, "movie", "file s, play n, x n, y n, width n, height n, volume n"},
    {CMD_MOVIE_STOP, "moviestop", ""},
    {CMD_MOVIE_QUERY, "moviequery", "playing n, x n, y n, width n, height n, volume n, kind s, var n"},
    {CMD_ARGS_ONLY_74, "argsonly74", ""},
    {CMD_NO_OP_75, "nop75", ""},
    {CMD_REGISTRY_READ, "regread", "key s, value s, var s"},
    {CMD_RETURN, "return", "i1..i16 n, f1..f16 r, s1..s16 s"},
    {CMD_NO_OP_78, "nop78", ""},
    {CMD_MESSAGE_END, "msgend", ""},
    {CMD_NO_OP_80, "nop80", ""},
    {CMD_NO_OP_81, "nop81", ""},
    {CMD_NO_OP_82, "nop82", ""},
    {CMD_SAVE, "save", "file s, dno n:16, var s, layer s, layerno n, int1..int4 n, real1..real4 n, str1..str4 n"},
    {CMD_SAVE_FREE, "savefree", ""},
    {CMD_ARGS_ONLY_86, "argsonly86", ""},
    {CMD_SOUND, "sound", "path s, enabled n, file s, play n, pause n, fade n, start n, loopstart n, end n, loops n, "
                  "volume n, pan n, speed n"},
    {CMD_SOUND_DELETE, "sounddelete", "path s"},
    {CMD_SOUND_QUERY, "soundquery", "path s, loaded n, enabled n, playing n, paused n, volume n, pan n, speed n, file n, "
                       "format n, start n, loopstart n, end n, loops n, played n, position n, length n, "
                       "channels n, bits n, rate n, levelleft n, levelright n, decode n, var n"},
    {CMD_DECLARE_STRING, "dimstr", "var r, value r"},
    {CMD_ENGINE_SETTINGS, "settings", "noscreensaver n, inactive n, width n, height n, timer0..timer3 n"},
    {CMD_SCRIPT_LIST_QUERY, "scriptlist", "name n, count n, value n, emote n, index n, var n"},
    {CMD_TASK_START, "task", "name s, run1 n, run2 n, order n, i1..i10 n, f1..f10 n, -10, label s, state s, -, now n"},
    {CMD_TASK_END, "taskend", "name s"},
    {CMD_TASK_QUERY, "taskquery",
     "name s, var n, exists n, run1 n, run2 n, order n, script n, scriptno n, line n, rootscript n, "
     "rootscriptno n, rootline n, msg1 n, msg2 n, -2, ifdepth n, calldepth n, loopdepth n, state n"},
    {CMD_MESSAGE_SETTINGS, "msgsettings", "layer s, mode n, advance1..advance4 n, skip1..skip4 n, delay n, newline n, page n, "
                        "newline2 n, page2 n, wait n, reset n, endnewline n, endpage n, endwait n"},
    {CMD_MESSAGE_QUERY, "msgquery", "-, mode n, x n, y n, waiting n, endnewline n, endpage n, endwait n, var n"},
    {CMD_TRAY_ICON, "tray", "action n, tip s, icon s, menu s"},
    {CMD_ARGS_ONLY_99, "argsonly99", ""},
    {CMD_VARIABLE_OPS, "varops", "src n, dst n, remove n, extract n, first n, count n, convert n, upper n, mbupper n, "
                     "lower n, mblower n, full n, half n, size n, insert n, delete n, reset n, int1..4 n, "
                     "real1..4 n, str1..4 n"},
    {CMD_VARIABLE_QUERY, "varquery", "var n, result n, type n, charsize n, dims n, dim1..8 n, chars n, search n, "
                       "int n, real n, text s, start n"},
    {CMD_WAIT, "wait", "frames n, ms n"},
    {CMD_WINDOW, "window",
     "window n:5, title s, alpha n, visible n, x n, y n, z n:5, width n, height n, fitwidth n, "
     "fitheight n, foreground n, maxbox n, fullscreen n, minimize n, maximize n, maxallowed n, "
     "minallowed n, closemode n, flash n, flashms n, layerset s, menu s, region s, clickmap s, "
     "resizable n"},
    {CMD_WINDOW_HIDE, "windowhide", "window n:5"},
    {CMD_WINDOW_QUERY, "windowquery",
     "window n:5, var s, exists n, alpha n, visible n, active n, title n, x n, y n, -, width n, "
     "height n, clientwidth n, clientheight n, display n, fullscreen n, stretched n, minimized n"},
    {CMD_MESSAGE_APPEND_TEXT, "msgtext", "text r"},
    {CMD_FRAME_SEQUENCE, "frameseq", "layer s, no n, file s, frame n"},
    {CMD_FRAME_SEQUENCE_FREE, "frameseqfree", "layer s, no n"},
    {CMD_FRAME_SEQUENCE_QUERY, "frameseqquery", "layer s, no n, var n, count n, value1 n, value2 n, value3 n"},
    {CMD_MESSAGE_PRINT_VALUE, "msgvalue", "value r"},
};

// Strips spaces only, not tabs or line breaks, so the lists above may use no other white space
// around their entries.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    // Text made only of spaces finds no first character and gives an empty string. Otherwise both
    // ends are inclusive, hence the + 1: with a and b both 3 the result is one character long.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Walks the list once from left to right and appends one ArgSpec per id, so the size of the vector
// at any moment is the id that the next entry receives. It reports nothing about malformed
// entries, so a typing mistake in a list shows up only as wrong ids, types or checks.
std::vector<ArgSpec> ParseArgList(const char* text) {
    std::vector<ArgSpec> out;
    std::stringstream ss(text);
    std::string item;
    // The comma is the only separator and is looked for before anything else, so it cannot appear
    // within an entry. Lists split over several literals are joined by the compiler, which is why
    // each piece but the last ends in a comma and a space.
    while (std::getline(ss, item, ',')) {
        item = Trim(item);
        // An empty entry, such as one after a trailing comma, takes no id. Only a dash reserves
        // one.
        if (item.empty()) continue;
        if (item[0] == '-') {
            // A lone dash counts as 1, while for -10 the digits after the dash are read and give
            // 10.
            int n = item.size() > 1 ? std::atoi(item.c_str() + 1) : 1;
            // Skipped ids still need an element, or the later ids would move down. The default
            // ArgSpec has an empty name, which FindCommandArg passes over.
            for (int i = 0; i < n; i++) out.push_back(ArgSpec{});
            continue;
        }
        size_t sp = item.find(' ');
        // Without a space sp is npos, so substr takes the whole entry as the name and the next
        // line falls back to a number.
        std::string name = item.substr(0, sp);
        std::string type = sp == std::string::npos ? "n" : Trim(item.substr(sp + 1));
        ArgSpec spec;
        // Only the first letter decides, which lets the type text still carry its check suffix
        // here. Anything other than s or r becomes a number.
        spec.type = type[0] == 's' ? ARG_TYPE_STRING : type[0] == 'r' ? ARG_TYPE_RAW : ARG_TYPE_NUMBER;
        size_t colon = type.find(':');
        // For "n:12" the colon is at position 1 and the digits after it give check kind 12.
        // Without a colon the check stays 0, which accepts every value.
        if (colon != std::string::npos) spec.check = uint8_t(std::atoi(type.c_str() + colon + 1));
        size_t dots = name.find("..");
        // Type and check are already set at this point, so every name that a range expands to
        // shares them.
        if (dots == std::string::npos) {
            spec.name = name;
            out.push_back(spec);
            continue;
        }
        // prefixA..prefixB or prefixA..B
        size_t digit = name.find_first_of("0123456789");
        // The prefix ends at the first digit, so the name before a range's number must not contain
        // a digit itself. For "int1..int4" it is "int".
        std::string prefix = name.substr(0, digit);
        // The conversion stops at the first dot, so "1..int4" yields 1.
        int from = std::atoi(name.c_str() + digit);
        // Starts just behind the two dots and then skips any letters, so "int1..int4" and
        // "int1..4" both end up at the 4.
        const char* to = name.c_str() + dots + 2;
        while (*to && (*to < '0' || *to > '9')) to++;
        // With no digit after the dots this is 0, and a last number below the first adds no
        // entries at all.
        int last = std::atoi(to);
        // Both ends are included: a0..a99 makes 100 entries and fills ids 0 to 99, the whole range
        // below COMMAND_ARG_ID_LIMIT. In gosub, label is id 0, so i1..i16 take 1 to 16, f1..f16
        // take 17 to 32 and s1..s16 take 33 to 48.
        for (int i = from; i <= last; i++) {
            spec.name = prefix + std::to_string(i);
            out.push_back(spec);
        }
    }
    return out;
}

}  // namespace

// The function-local static is initialised exactly once, even when several threads make the first
// call together. The returned reference stays valid until the program's statics are destroyed, so
// callers may keep it.
const std::vector<CommandSpec>& CommandCatalog() {
    static const std::vector<CommandSpec> table = [] {
        // All slots exist from the start with an empty name and no arguments. Codes without a row
        // keep that state, and BindCommandHandlers relies on it to tell unknown commands from
        // named ones.
        std::vector<CommandSpec> t(COMMAND_SLOT_COUNT);
        for (const CatalogEntry& e : CATALOG) {
            t[e.code].name = e.name;
            t[e.code].args = ParseArgList(e.args);
        }
        return t;
    }();
    return table;
}

// A linear scan that compares text at each named slot, so it suits tools and set-up better than
// work done for every instruction. The name must not be null, and upper and lower case count as
// different.
int FindCommandCode(const char* name) {
    const auto& t = CommandCatalog();
    // Slots without a command are passed over, so an empty name gives -1 rather than the first
    // free code.
    for (int i = 0; i < COMMAND_SLOT_COUNT; i++)
        if (!t[i].name.empty() && t[i].name == name) return i;
    return -1;
}

// The code is checked before it is used as an index, so the -1 of a failed FindCommandCode can be
// passed straight in and comes back as -1. For CMD_WAIT, "frames" gives 0 and "ms" gives 1.
int FindCommandArg(int code, const char* name) {
    if (code < 0 || code >= COMMAND_SLOT_COUNT) return -1;
    const auto& args = CommandCatalog()[code].args;
    // The position is the id because reserved ids are present as unnamed elements. They are
    // skipped in the comparison but still counted, so in layer the name "texattr" is found at 11.
    for (size_t i = 0; i < args.size(); i++)
        if (!args[i].name.empty() && args[i].name == name) return int(i);
    return -1;
}
