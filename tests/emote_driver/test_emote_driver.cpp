// A small E-mote driver for the tests: every entry of the driver interface, over a tiny text
// model of its own, with a record of every call the engine makes so tests can check what was
// passed. A model is lines of words:
//   qvemote-test-model
//   rect X0 Y0 X1 Y1        the rectangle, in model units
//   color AARRGGBB          its colour (8 hex digits; the row filter of entry 3 rewrites it)
//   var NAME VALUE          a variable and its starting value
//   timeline NAME FRAMES    a timeline and its length in frames
// A player's timelines run by the frames given to entry 254 and stop at their length; variables
// set with a time reach their value over it (the player animates meanwhile). Entry 256 draws
// the rectangle: scaled (222), turned (224), moved (220), then through the world, view and
// projection transforms, in the model colour times the colour of entry 226 (0x80 is one).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/emote_driver.h"

namespace {

// Entry 233 sets the value at once or starts a ramp; entry 254 advances the ramp by step for each
// frame. framesLeft above 0 is what marks a ramp in progress, and entry 255 tests exactly that.
struct Variable {
    std::string name;
    float value = 0, target = 0, step = 0;
    float framesLeft = 0;
};
struct Timeline {
    std::string name;
    float length = 0;
};
// A timeline in progress, tied to its Timeline by name and not by pointer. Entry 245 stops a
// running one before adding it again, so a name appears at most once in the list.
struct Playing {
    std::string name;
    int32_t flags = 0;
    float position = 0;
    float weight = 1;
};

struct Driver;

// Made by entry 119 and deleted by entry 202. The driver pointer is not owned, so the driver
// object must still exist when entry 256 draws the player.
struct Player {
    int id = 0;
    Driver* driver = nullptr;  // the driver object it was made by
    float rect[4] = {};
    // Packed as ARGB, unlike tint, which is packed as RGBA; Tinted takes one of each.
    uint32_t color = 0xFFFFFFFF;
    std::vector<Variable> variables;
    std::vector<Timeline> timelines;
    std::vector<Playing> playing;
    bool created = false;  // entry 205 was called
    float x = 0, y = 0, scale = 1, angle = 0;
    // 0x80 in each colour byte multiplies by one, so an untinted player is drawn in its model
    // colour.
    uint32_t tint = 0x808080FF;
};

// Holds borrowed pointers only: deleting a Driver releases neither the device nor the target. The
// target stays null until entry 121 sets it, and entry 256 draws nothing while it is null.
struct Driver {
    const QVEmoteDevice* device = nullptr;
    GpuTexture* target = nullptr;
};

std::string driverLog;
// Starts at 1 because Id prints p0 for a null player. It moves on only when a model parses, so a
// refused model leaves no gap in the numbers.
int nextPlayer = 1;
int livePlayers = 0;
bool failCreate = false;

// Nine significant digits keep any two different floats apart in the record. The cost is that
// inexact values show it: 0.1f is logged as 0.100000001, and expected texts must be written that
// way.
std::string Number(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Adds one line to the record in memory and, when the variable below is set, to a file. Text
// beyond 1023 characters is cut off.
void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    driverLog += line;
    driverLog += '\n';
    // A test that runs the engine as a process reads the record from this file.
    if (const char* path = std::getenv("QVEMOTE_TEST_LOG")) {
        // Opened for appending and closed again on each call, so lines already logged survive if
        // the process ends abruptly. Several runs with the same path add to one file.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
}

// The text lies in one buffer per thread that the next call overwrites, so a Log call can use Id
// for one player only.
const char* Id(void* player) {
    static thread_local char text[32];
    std::snprintf(text, sizeof text, "p%d", player ? static_cast<Player*>(player)->id : 0);
    return text;
}

Player* P(void* player) { return static_cast<Player*>(player); }

Timeline* FindTimeline(Player* p, const char* name) {
    for (Timeline& t : p->timelines)
        if (t.name == name) return &t;
    return nullptr;
}

// The pointer goes into the vector and is good only until a variable is added, which entry 233
// does for an unknown name.
Variable* FindVariable(Player* p, const char* name) {
    for (Variable& v : p->variables)
        if (v.name == name) return &v;
    return nullptr;
}

// Does nothing when the name is not playing. Returning straight after the erase is enough because
// a name is in the list at most once.
void StopPlaying(Player* p, const std::string& name) {
    for (size_t i = 0; i < p->playing.size(); ++i)
        if (p->playing[i].name == name) {
            p->playing.erase(p->playing.begin() + static_cast<long>(i));
            return;
        }
}

// Fails only on the first line, before anything is stored in the player. Lines with an unknown
// first word are skipped.
bool ParseModel(const uint8_t* bytes, uint32_t size, Player* p) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
    std::string line;
    // rfind from position 0 is a prefix test, so extra characters after the marker, such as a
    // carriage return, are accepted.
    if (!std::getline(in, line) || line.rfind("qvemote-test-model", 0) != 0) return false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "rect") {
            words >> p->rect[0] >> p->rect[1] >> p->rect[2] >> p->rect[3];
        } else if (key == "color") {
            std::string hex;
            words >> hex;
            p->color = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        } else if (key == "var") {
            Variable v;
            words >> v.name >> v.value;
            // A name is a C string, as a real driver's names are: it ends at a NUL byte.
            v.name = std::string(v.name.c_str());
            // With the target equal to the value and no frames left, the variable starts at rest.
            v.target = v.value;
            p->variables.push_back(v);
        } else if (key == "timeline") {
            Timeline t;
            words >> t.name >> t.length;
            t.name = std::string(t.name.c_str());
            p->timelines.push_back(t);
        }
    }
    return true;
}

// Row vector times matrix, with the translation in m[12] to m[14]. out must not be the same array
// as v, since out[0] is written before v[0] is read for the next column.
void Multiply(const float v[4], const float m[16], float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
}

// Alpha comes from the model colour alone; the tint's lowest byte is not read.
uint32_t Tinted(uint32_t argb, uint32_t rgba) {
    uint32_t out = argb & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // Red, green and blue sit at shifts 16, 8, 0 in the ARGB word but at 24, 16, 8 in the RGBA
        // one.
        const uint32_t c = (argb >> (16 - 8 * k)) & 0xFF, t = (rgba >> (24 - 8 * k)) & 0xFF;
        // Dividing by 128 makes 0x80 neutral, and larger bytes brighten up to the cap: 200 with
        // 0x80 stays 200, while 200 with 0xFF gives 398 and is held at 255.
        const uint32_t v = std::min<uint32_t>(255, c * t / 128);
        out |= v << (16 - 8 * k);
    }
    return out;
}

}  // namespace

extern "C" {

// ---- For the tests only ----
__attribute__((visibility("default"))) const char* QVEmoteTest_Log() { return driverLog.c_str(); }
// Clears the record in memory only; a file written through QVEMOTE_TEST_LOG keeps its lines.
__attribute__((visibility("default"))) void QVEmoteTest_ClearLog() { driverLog.clear(); }
__attribute__((visibility("default"))) int QVEmoteTest_LivePlayers() { return livePlayers; }
// Makes entry 2 refuse (a driver that cannot use the device).
__attribute__((visibility("default"))) void QVEmoteTest_FailCreate(int fail) { failCreate = fail != 0; }

// ---- The driver interface ----
#define QV_EXPORT __attribute__((visibility("default")))

// The call is logged before it is judged, so refused ones show in the record too. The object
// returned is freed by entry 102.
QV_EXPORT void* QVEmote_2(const QVEmoteDeviceDesc* desc) {
    Log("2 %s", desc && desc->device ? "device" : "none");
    if (failCreate || !desc || !desc->device) return nullptr;
    Driver* d = new Driver;
    d->device = desc->device;
    return d;
}

QV_EXPORT void QVEmote_3(uint8_t* model, uint32_t size, QVEmoteRowFilter filter) {
    Log("3 %u", size);
    // The colour word is the model's one "texture row": one pixel, filtered in place.
    const std::string text(reinterpret_cast<const char*>(model), size);
    // The 7 characters of the match and 8 digits must fit in the model. With the colour line right
    // after the marker line, the match is at 18, the digits start at 25 and size must be at least
    // 33.
    const size_t at = text.find("\ncolor ");
    if (at == std::string::npos || at + 15 > size || !filter) return;
    char* hex = reinterpret_cast<char*>(model) + at + 7;
    const std::string word(hex, 8);
    const uint32_t argb = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
    // Lowest byte first, so the filter sees blue, green, red, alpha: 80FF2010 becomes the bytes 10
    // 20 FF 80.
    uint8_t pixel[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
    filter(pixel, 4);
    char out[9];
    // Two digits for each byte, highest first, give back exactly 8 characters, so the model keeps
    // its size. The copy leaves out the terminating NUL, which would overwrite the byte after the
    // word.
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X", pixel[3], pixel[2], pixel[1], pixel[0]);
    std::memcpy(hex, out, 8);
}

QV_EXPORT void QVEmote_102(void* driver) {
    Log("102");
    delete static_cast<Driver*>(driver);
}

// The out pointer is cleared before anything can fail, so a missing driver or a refused model
// leaves the caller with null. The player is numbered and counted only once its model has parsed.
QV_EXPORT void QVEmote_119(void* driver, const uint8_t* model, uint32_t size, void** player) {
    Log("119 %s %u", driver ? "driver" : "none", size);
    if (!player) return;
    *player = nullptr;
    if (!driver) return;
    Player* p = new Player;
    if (!ParseModel(model, size, p)) {
        delete p;
        return;
    }
    p->id = nextPlayer++;
    p->driver = static_cast<Driver*>(driver);
    ++livePlayers;
    *player = p;
}

QV_EXPORT void QVEmote_121(void* driver, GpuTexture* target) {
    Log("121 %s", target ? "texture" : "none");
    if (driver) static_cast<Driver*>(driver)->target = target;
}

QV_EXPORT void QVEmote_202(void* player) {
    // Must come before the delete, because Id reads the player's number.
    Log("202 %s", Id(player));
    if (!player) return;
    --livePlayers;
    delete P(player);
}

QV_EXPORT void QVEmote_205(void* player) {
    Log("205 %s", Id(player));
    if (player) P(player)->created = true;
}

// This entry and the next four only record their arguments; no player state changes.
QV_EXPORT void QVEmote_208(void* player, uint8_t flag) { Log("208 %s %d", Id(player), flag); }
QV_EXPORT void QVEmote_212(void* player, int32_t on) { Log("212 %s %d", Id(player), on); }
QV_EXPORT void QVEmote_214(void* player, float v) { Log("214 %s %s", Id(player), Number(v).c_str()); }
QV_EXPORT void QVEmote_216(void* player, float v) { Log("216 %s %s", Id(player), Number(v).c_str()); }
QV_EXPORT void QVEmote_218(void* player, float v) { Log("218 %s %s", Id(player), Number(v).c_str()); }

// The last two arguments are logged but not acted on: the move takes effect at once, as do the
// changes of entries 222, 224 and 226.
QV_EXPORT void QVEmote_220(void* player, float x, float y, float a, float b) {
    Log("220 %s %s %s %s %s", Id(player), Number(x).c_str(), Number(y).c_str(), Number(a).c_str(), Number(b).c_str());
    if (player) P(player)->x = x, P(player)->y = y;
}
QV_EXPORT void QVEmote_222(void* player, float v, float a, float b) {
    Log("222 %s %s %s %s", Id(player), Number(v).c_str(), Number(a).c_str(), Number(b).c_str());
    if (player) P(player)->scale = v;
}
QV_EXPORT void QVEmote_224(void* player, float v, float a, float b) {
    Log("224 %s %s %s %s", Id(player), Number(v).c_str(), Number(a).c_str(), Number(b).c_str());
    // In radians, as entry 256 passes it straight to cos and sin.
    if (player) P(player)->angle = v;
}
QV_EXPORT void QVEmote_226(void* player, uint32_t rgba, float a, float b) {
    Log("226 %s %08X %s %s", Id(player), rgba, Number(a).c_str(), Number(b).c_str());
    if (player) P(player)->tint = rgba;
}

QV_EXPORT uint32_t QVEmote_228(void* player) {
    Log("228 %s", Id(player));
    return player ? static_cast<uint32_t>(P(player)->variables.size()) : 0;
}
// The name belongs to the player. Adding a variable through entry 233 can move the strings, so the
// pointer should not be kept across that call.
QV_EXPORT const char* QVEmote_229(void* player, uint32_t index) {
    Log("229 %s %u", Id(player), index);
    if (!player || index >= P(player)->variables.size()) return nullptr;
    return P(player)->variables[index].name.c_str();
}
// An unknown name is added with value 0, so setting it over time climbs from 0. The easing is only
// logged; the change is linear.
QV_EXPORT void QVEmote_233(void* player, const char* name, float value, float frames, float easing) {
    Log("233 %s %s %s %s %s", Id(player), name ? name : "(null)", Number(value).c_str(), Number(frames).c_str(),
        Number(easing).c_str());
    if (!player || !name) return;
    Variable* v = FindVariable(P(player), name);
    if (!v) {
        P(player)->variables.push_back(Variable{name, 0, 0, 0, 0});
        // Fetched after the push_back, which may have moved the whole vector.
        v = &P(player)->variables.back();
    }
    v->target = value;
    if (frames > 0) {
        v->framesLeft = frames;
        // The change for one frame, from the present value: going from 2 to 10 over 4 frames gives
        // 2. A new call during a ramp therefore continues from where the value stands.
        v->step = (value - v->value) / frames;
    } else {
        v->value = value;
        v->framesLeft = 0;
    }
}
// Gives the value reached so far, not the target, and 0 for a name that does not exist.
QV_EXPORT float QVEmote_234(void* player, const char* name) {
    Log("234 %s %s", Id(player), name ? name : "(null)");
    Variable* v = player && name ? FindVariable(P(player), name) : nullptr;
    return v ? v->value : 0.0f;
}
QV_EXPORT void QVEmote_235(void* player, float a, float b, float c, float d, float e) {
    Log("235 %s %s %s %s %s %s", Id(player), Number(a).c_str(), Number(b).c_str(), Number(c).c_str(),
        Number(d).c_str(), Number(e).c_str());
}
QV_EXPORT void QVEmote_236(void* player) { Log("236 %s", Id(player)); }

QV_EXPORT uint8_t QVEmote_244(void* player, const char* name) {
    Log("244 %s %s", Id(player), name ? name : "(null)");
    return player && name && FindTimeline(P(player), name) ? 1 : 0;
}
QV_EXPORT void QVEmote_245(void* player, const char* name, int32_t flags) {
    Log("245 %s %s %d", Id(player), name ? name : "(null)", flags);
    if (!player || !name || !FindTimeline(P(player), name)) return;
    // Starting a timeline that already plays restarts it from position 0 with weight 1, at the end
    // of the list.
    StopPlaying(P(player), name);
    P(player)->playing.push_back(Playing{name, flags, 0, 1});
}
// An empty name asks whether anything is playing at all.
QV_EXPORT uint8_t QVEmote_246(void* player, const char* name) {
    Log("246 %s %s", Id(player), name ? name : "(null)");
    if (!player || !name) return 0;
    for (const Playing& t : P(player)->playing)
        if (!name[0] || t.name == name) return 1;
    return 0;
}
QV_EXPORT void QVEmote_247(void* player, const char* name) {
    Log("247 %s %s", Id(player), name ? name : "(null)");
    if (player && name) StopPlaying(P(player), name);
}
QV_EXPORT void QVEmote_248(void* player, const char* name, float weight, float frames, float a, float b) {
    Log("248 %s %s %s %s %s %s", Id(player), name ? name : "(null)", Number(weight).c_str(), Number(frames).c_str(),
        Number(a).c_str(), Number(b).c_str());
    if (!player || !name) return;
    for (Playing& t : P(player)->playing)
        if (t.name == name) t.weight = weight;
}
// Stops the timeline at once, whatever number of frames is given.
QV_EXPORT void QVEmote_251(void* player, const char* name, float frames, float a) {
    Log("251 %s %s %s %s", Id(player), name ? name : "(null)", Number(frames).c_str(), Number(a).c_str());
    if (player && name) StopPlaying(P(player), name);
}
QV_EXPORT uint8_t QVEmote_252(void* player) {
    Log("252 %s", Id(player));
    return player && P(player)->created ? 1 : 0;
}
QV_EXPORT void QVEmote_253(void* player) { Log("253 %s", Id(player)); }

QV_EXPORT void QVEmote_254(void* player, float frames) {
    Log("254 %s %s", Id(player), Number(frames).c_str());
    if (!player) return;
    Player* p = P(player);
    // The index moves on only when nothing was erased, since an erase puts the next entry at the
    // same index. A timeline of 30 frames at position 20 is removed by an advance of 10.
    for (size_t i = 0; i < p->playing.size();) {
        Playing& t = p->playing[i];
        t.position += frames;
        const Timeline* def = FindTimeline(p, t.name.c_str());
        if (!def || t.position >= def->length) p->playing.erase(p->playing.begin() + static_cast<long>(i));
        else ++i;
    }
    for (Variable& v : p->variables) {
        if (v.framesLeft <= 0) continue;
        // Landing on the target instead of adding the step avoids overshoot and rounding. From 2
        // to 10 over 4 frames, an advance of 3 gives 8 with 1 frame left; another 3 gives 10, not
        // 14.
        if (frames >= v.framesLeft) {
            v.value = v.target;
            v.framesLeft = 0;
        } else {
            v.value += v.step * frames;
            v.framesLeft -= frames;
        }
    }
}

// Only variables still on their way count; a playing timeline alone gives 0.
QV_EXPORT uint8_t QVEmote_255(void* player) {
    Log("255 %s", Id(player));
    if (!player) return 0;
    for (const Variable& v : P(player)->variables)
        if (v.framesLeft > 0) return 1;
    return 0;
}

// The target belongs to the driver, not the player, so the picture goes to whichever texture entry
// 121 set last. The device's transforms are read afresh for each draw.
QV_EXPORT void QVEmote_256(void* player) {
    Log("256 %s", Id(player));
    Player* p = P(player);
    if (!p || !p->driver || !p->driver->target) return;
    const QVEmoteDevice* dev = p->driver->device;
    dev->setRenderTarget(p->driver->target);
    const float width = static_cast<float>(dev->textureWidth(p->driver->target));
    const float height = static_cast<float>(dev->textureHeight(p->driver->target));
    float m[3][16];
    for (int k = 0; k < 3; ++k) dev->getTransform(k, m[k]);
    // Ordered for a triangle strip: both Y1 corners, then both Y0 corners, so triangles 0-1-2 and
    // 1-2-3 cover the rectangle.
    const float corners[4][2] = {{p->rect[0], p->rect[3]}, {p->rect[2], p->rect[3]}, {p->rect[0], p->rect[1]},
                                 {p->rect[2], p->rect[1]}};
    const float c = std::cos(p->angle), s = std::sin(p->angle);
    const uint32_t colour = Tinted(p->color, p->tint);
    GpuVertex v[4] = {};
    for (int i = 0; i < 4; ++i) {
        const float mx = corners[i][0] * p->scale, my = corners[i][1] * p->scale;
        // The turn is about the model's origin and comes before the move, so x and y are neither
        // scaled nor turned.
        float point[4] = {mx * c - my * s + p->x, mx * s + my * c + p->y, 0, 1};
        float a[4], b[4];
        // a and b take turns because Multiply cannot write into its own input; the final result
        // ends up in a.
        Multiply(point, m[0], a);
        Multiply(a, m[1], b);
        Multiply(b, m[2], a);
        // Keeps a zero w from being divided by.
        const float w = a[3] != 0 ? a[3] : 1;
        // Maps -1..1 to pixels: at width 320, -1 gives 0, 0 gives 160 and 1 gives 320. The next
        // line flips y, since pixel rows count downwards.
        v[i].x = (a[0] / w + 1) * width / 2;
        v[i].y = (1 - a[1] / w) * height / 2;
        v[i].rhw = 1;
        v[i].color = colour;
    }
    GpuDrawState state{};
    // Stage 0 passes the vertex colour through and stage 1 is off, so no texture affects the
    // result.
    state.stage[0] = GpuStage{GPU_STAGE_SELECT_ARG1, GPU_ARG_DIFFUSE, GPU_ARG_CURRENT, GPU_STAGE_SELECT_ARG1,
                              GPU_ARG_DIFFUSE, GPU_ARG_CURRENT};
    state.stage[1] = GpuStage{GPU_STAGE_DISABLE, GPU_ARG_TEXTURE, GPU_ARG_CURRENT, GPU_STAGE_DISABLE, GPU_ARG_TEXTURE,
                              GPU_ARG_CURRENT};
    state.textureFactor = 0xFFFFFFFF;
    // One and zero replace what the target held, so the colour and its alpha arrive unblended and
    // a test can compare pixels directly.
    state.srcBlend = GPU_BLEND_ONE;
    state.destBlend = GPU_BLEND_ZERO;
    state.blendOp = GPU_BLEND_OP_ADD;
    state.filter = GPU_FILTER_POINT;
    dev->drawStrip(v, &state);
}

}  // extern "C"
