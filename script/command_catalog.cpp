// The table of script commands and their argument lists, written compactly: each argument list
// is a comma-separated run of "name type[:check]" entries in id order, where type is n (number),
// s (string) or r (raw expression), "p1..p16 n" expands to sixteen names, and "-" or "-N"
// leaves one or N ids unused. Subsystems add their commands' lists here as they build them.
#include "script/command_catalog.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

struct CatalogEntry {
    int code;
    const char* name;
    const char* args;
};

const CatalogEntry kCatalog[] = {
    {0, "argsonly0", ""},
    {1, "layer",
     "path s, no n, show n, opacity n, x n, y n, order n, width n, height n, -2, texattr n, texture n, "
     "offscreen n, drawnow n, x100 n, y100 n, scalex n, scaley n, yaw n, pitch n, roll n, centrex n, centrey n, "
     "emotex n, emotey n, spare n, saturation n:12, emotecolor n, reserved n, partner s, crossfade n:12, "
     "shrink n:3, image s, share s, mask s, -, threshold n:12, rule s, ruleno n, vague n, blend n, -, user1 n, "
     "user2 n"},
    {2, "layereffect",
     "layer s, layer2 s, layer3 s, layer4 s, no n, no2 n, no3 n, no4 n, -, p1 n, p2 n, text s, left n, top n, "
     "right n, bottom n, width n, height n, left100 n, top100 n, right100 n, bottom100 n, width100 n, "
     "height100 n, nearest n, bilinear n, bicubic n, supersample n, lanczos n, rotate n, -, saturation n, "
     "colorbalance n, sepia n, composite n, compositedual n, masked n, ruletrans n, keepdiff n, keepequal n, "
     "trim n, canvas n, brightness n, threshold n, flip n, mirror n, mosaic n, blur n, blurh n, blurv n, "
     "blurfast n, shadow n, shadowfast n, scatter n, waveh n, wavev n, wave n, negative n, fillcolor n, "
     "fillalpha n, fill n, swirl n, font n, drawtext n, copyall n, copy n, swap n, swapall n, sprite n, "
     "capture n"},
    {3, "layerdelete", "path s, no n"},
    {4, "layerget",
     "path s, no n, exists n, visible n, opacity n, x n, y n, order n, -, threshold n, rule n, vague n, blend n, "
     "width n, height n, x100 n, y100 n, scalex n, scaley n, emotex n, emotey n, spare n, kind n, wincolor n, "
     "winalpha n, winpixel n, color n, bounds n, user1 n, user2 n, var n, px n, py n"},
    {5, "clipcopy", "copy n, text s"},
    {6, "clippaste", "paste n, var s"},
    {7, "argsonly7", ""},
    {8, "csvread", "file s, count n, store n, var s"},
    {9, "nop9", ""},
    {10, "messagebox",
     "caption s, text s, -7, default s, strvar s, var n, -, okcancel n, yesno n, yesnocancel n, "
     "input n, limit n, defbutton n, icon n"},
    {11, "elseif", "cond n, next r"},
    {12, "emote", ""},
    {13, "emotequery", ""},
    {14, "end", "restart n"},
    {15, "switches", "a0..a99 n"},
    {16, "argsonly16", ""},
    {21, "fileop",
     "file s, dest s, folder s, mkdir n, copy n, delete n, open n, openwait n, params s, quality n, "
     "layer s, number n, bmp n, png n, jpeg n, imagetable n:7, soundtable n:7"},
    {22, "filequery", "folder s, data s, image s, sound s, exists n, size n, program n, var s"},
    {23, "flashopen", "file s, play n, x n, y n, width n, height n, value n"},
    {24, "flashclose", ""},
    {25, "flashquery", "playing n, variable n, x n, y n, width n, height n, frame n, value n, frames n, var n"},
    {26, "dimfloat", "var r, value r"},
    {27, "font", "slot n, no n, face s, antialias n, color n:24, color2 n:24, gradient n:8, orient n:5, cell n:3, "
                 "size n:12, height n:12, bold n:3"},
    {28, "fontquery", "no n, face n, antialias n, color n, color2 n, gradient n, orient n, cell n, size n, "
                      "height n, bold n, count n, spare n, notjapanese n, width n, glyphheight n, -, char s, var s"},
    {29, "framerate", "fps n:2, skip n"},
    {43, "goto", "label s"},
    {44, "gosub", "label s, i1..i16 n, f1..f16 r, s1..s16 s"},
    {45, "if", "cond n, next r, end r"},
    {46, "else", "end r"},
    {47, "ifexit", "n n"},
    {48, "ifrepeat", "n n"},
    {49, "endif", ""},
    {50, "input", "keyboard n, joystick n, mouse n"},
    {51, "dimint", "var r, value r"},
    {52, "nop52", ""},
    {53, "labelexists", "label s, var n, get n"},
    {54, "let", "target r, value r"},
    {55, "load", "file s, dno n:16, var s, layer s, layerno n"},
    {56, "loop", "count n, end r"},
    {57, "break", "n n"},
    {58, "continue", "n n"},
    {59, "endloop", ""},
    {61, "math", "var n, x r, y r, text s, sin n, asin n, sinh n, cos n, acos n, cosh n, tan n, atan n, "
                  "atan2 n, tanh n, sqrt n, abs n, exp n, log n, log10 n, pow n, random n, crc32 n"},
    {62, "camera", "ints n, reals n"},
    {63, "menuitem", "path s, caption s, order n, shown n, enabled n, ticked n, id n"},
    {64, "menushow", "path s, show n"},
    {65, "menudelete", "path s"},
    {66, "menuquery", "var s, path s, caption n, exists n, order n, shown n, enabled n, ticked n, id n"},
    {67, "argsonly67", ""},
    {68, "argsonly68", ""},
    {69, "argsonly69", ""},
    {70, "mouse",
     "mode n:4, delay n, reshowmove n, reshowbutton n, reshowwheel n, x n, y n, shape n, hotx n, "
     "hoty n, layer s"},
    {71, "movie", "file s, play n, x n, y n, width n, height n, volume n"},
    {72, "moviestop", ""},
    {73, "moviequery", "playing n, x n, y n, width n, height n, volume n, kind s, var n"},
    {74, "argsonly74", ""},
    {75, "nop75", ""},
    {76, "regread", "key s, value s, var s"},
    {77, "return", "i1..i16 n, f1..f16 r, s1..s16 s"},
    {78, "nop78", ""},
    {79, "msgend", ""},
    {80, "nop80", ""},
    {81, "nop81", ""},
    {82, "nop82", ""},
    {84, "save", "file s, dno n:16, var s, layer s, layerno n, int1..int4 n, real1..real4 n, str1..str4 n"},
    {85, "savefree", ""},
    {86, "argsonly86", ""},
    {87, "sound", "path s, enabled n, file s, play n, pause n, fade n, start n, loopstart n, end n, loops n, "
                  "volume n, pan n, speed n"},
    {88, "sounddelete", "path s"},
    {89, "soundquery", "path s, loaded n, enabled n, playing n, paused n, volume n, pan n, speed n, file n, "
                       "format n, start n, loopstart n, end n, loops n, played n, position n, length n, "
                       "channels n, bits n, rate n, levelleft n, levelright n, decode n, var n"},
    {90, "dimstr", "var r, value r"},
    {91, "settings", "noscreensaver n, inactive n, width n, height n, timer0..timer3 n"},
    {92, "scriptlist", "name n, count n, value n, emote n, index n, var n"},
    {93, "task", "name s, run1 n, run2 n, order n, i1..i10 n, f1..f10 n, -10, label s, state s, -, now n"},
    {94, "taskend", "name s"},
    {95, "taskquery",
     "name s, var n, exists n, run1 n, run2 n, order n, script n, scriptno n, line n, rootscript n, "
     "rootscriptno n, rootline n, msg1 n, msg2 n, -2, ifdepth n, calldepth n, loopdepth n, state n"},
    {96, "msgsettings", "layer s, mode n, advance1..advance4 n, skip1..skip4 n, delay n, newline n, page n, "
                        "newline2 n, page2 n, wait n, reset n, endnewline n, endpage n, endwait n"},
    {97, "msgquery", "-, mode n, x n, y n, waiting n, endnewline n, endpage n, endwait n, var n"},
    {98, "tray", "action n, tip s, icon s, menu s"},
    {99, "argsonly99", ""},
    {100, "varops", "src n, dst n, remove n, extract n, first n, count n, convert n, upper n, mbupper n, "
                     "lower n, mblower n, full n, half n, size n, insert n, delete n, reset n, int1..4 n, "
                     "real1..4 n, str1..4 n"},
    {101, "varquery", "var n, result n, type n, charsize n, dims n, dim1..8 n, chars n, search n, "
                       "int n, real n, text s, start n"},
    {102, "wait", "frames n, ms n"},
    {103, "window",
     "window n:5, title s, alpha n, visible n, x n, y n, z n:5, width n, height n, fitwidth n, "
     "fitheight n, foreground n, maxbox n, fullscreen n, minimize n, maximize n, maxallowed n, "
     "minallowed n, closemode n, flash n, flashms n, layerset s, menu s, region s, clickmap s, "
     "resizable n"},
    {104, "windowhide", "window n:5"},
    {105, "windowquery",
     "window n:5, var s, exists n, alpha n, visible n, active n, title n, x n, y n, -, width n, "
     "height n, clientwidth n, clientheight n, display n, fullscreen n, stretched n, minimized n"},
    {106, "msgtext", "text r"},
    {107, "frameseq", "layer s, no n, file s, frame n"},
    {108, "frameseqfree", "layer s, no n"},
    {109, "frameseqquery", "layer s, no n, var n, count n, value1 n, value2 n, value3 n"},
    {110, "msgvalue", "value r"},
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<ArgSpec> ParseArgList(const char* text) {
    std::vector<ArgSpec> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = Trim(item);
        if (item.empty()) continue;
        if (item[0] == '-') {
            int n = item.size() > 1 ? std::atoi(item.c_str() + 1) : 1;
            for (int i = 0; i < n; i++) out.push_back(ArgSpec{});
            continue;
        }
        size_t sp = item.find(' ');
        std::string name = item.substr(0, sp);
        std::string type = sp == std::string::npos ? "n" : Trim(item.substr(sp + 1));
        ArgSpec spec;
        spec.type = type[0] == 's' ? ARG_TYPE_STRING : type[0] == 'r' ? ARG_TYPE_RAW : ARG_TYPE_NUMBER;
        size_t colon = type.find(':');
        if (colon != std::string::npos) spec.check = uint8_t(std::atoi(type.c_str() + colon + 1));
        size_t dots = name.find("..");
        if (dots == std::string::npos) {
            spec.name = name;
            out.push_back(spec);
            continue;
        }
        // prefixA..prefixB or prefixA..B
        size_t digit = name.find_first_of("0123456789");
        std::string prefix = name.substr(0, digit);
        int from = std::atoi(name.c_str() + digit);
        const char* to = name.c_str() + dots + 2;
        while (*to && (*to < '0' || *to > '9')) to++;
        int last = std::atoi(to);
        for (int i = from; i <= last; i++) {
            spec.name = prefix + std::to_string(i);
            out.push_back(spec);
        }
    }
    return out;
}

}  // namespace

const std::vector<CommandSpec>& CommandCatalog() {
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> t(COMMAND_SLOT_COUNT);
        for (const CatalogEntry& e : kCatalog) {
            t[e.code].name = e.name;
            t[e.code].args = ParseArgList(e.args);
        }
        return t;
    }();
    return table;
}

int FindCommandCode(const char* name) {
    const auto& t = CommandCatalog();
    for (int i = 0; i < COMMAND_SLOT_COUNT; i++)
        if (!t[i].name.empty() && t[i].name == name) return i;
    return -1;
}

int FindCommandArg(int code, const char* name) {
    if (code < 0 || code >= COMMAND_SLOT_COUNT) return -1;
    const auto& args = CommandCatalog()[code].args;
    for (size_t i = 0; i < args.size(); i++)
        if (!args[i].name.empty() && args[i].name == name) return int(i);
    return -1;
}
