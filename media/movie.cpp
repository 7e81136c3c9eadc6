// Movie playback over the platform's movie decoder: the commands, the one player, its place over
// the main window and its end. The player stands in for the system's movie window: while it
// decodes it shows the picture due at the engine's clock; once stopped (or ended with the
// MCI-style back end) it keeps showing its last picture until it is closed, as a movie window
// left open would.
// A play command opens its movie before it returns, in every run: once it has returned the
// movie holds the screen and the playing flag reads 1, or it has reported why not and the flag
// reads 0. No frame ever composes the game under a movie the script believes is playing.
#include "media/movie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/engine_settings.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "base/assign_ops.h"
#include "media/flash.h"
#include "media/media_args.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/file_names.h"
#include "platform/file_open.h"
#include "platform/movie_decoder.h"
#include "platform/platform.h"
#include "script/command_catalog.h"
#include "script/dispatch.h"
#include "script/variables.h"

MovieState g_movie;

namespace {

MediaScreen NoScreen() { return MediaScreen{}; }
void NoRepaint() {}

}  // namespace

MediaCallouts g_mediaCallouts = {NoScreen, NoRepaint};

namespace {

enum PlayerKind : uint8_t { PLAYER_NONE = 0, PLAYER_GRAPH = 1, PLAYER_MCI = 2 };

// The one movie window.
struct MoviePlayer {
    PlayerKind kind = PLAYER_NONE;
    MovieDecoder* decoder = nullptr;  // null once stopped: the still picture stays
    uint32_t startMs = 0;
    bool running = false;              // its clock runs (from the end of the frame that opened it)
    int32_t rect[4] = {};              // the logical rectangle it was placed at
    MoviePicture picture;              // the decoder's current picture
    std::vector<uint8_t> still;        // the picture kept after a stop or the end
    int32_t stillWidth = 0, stillHeight = 0;
};

// Commands and the frame step run on one thread; a repaint of the window may come from the
// main thread, so the player is only touched under this lock. Nothing is called outside this
// file while it is held except the platform.
std::recursive_mutex playerLock;
MoviePlayer player;
std::vector<uint8_t> scaled;


bool FindMovieFile(const char* name, std::string* native) {
    return ResolveGameFileName(ProjectFolder(), name, native) == NATIVE_FILE;
}

// Pictures wait for the decoder where nobody watches the window (headless): what such a run
// shows at a given time then never depends on how fast the machine decoded. In a real window
// they never wait: a late decoder drops pictures instead of holding frames back.
bool PacedPlayback() { return PlatformBackend() != PLATFORM_BACKEND_SDL; }

}  // namespace

// The MCI-style window in fill mode goes in the box of the logical aspect fitted inside the
// client area instead of the (overflowing) picture.
PlatformRect PlaceMediaRect(const int32_t rect[4], const MediaScreen& s, bool mciBox) {
    int64_t areaW = s.gameAreaWidth, areaH = s.gameAreaHeight, offX = s.offsetX, offY = s.offsetY;
    const int64_t lw = s.logicalWidth, lh = s.logicalHeight;
    if (mciBox && s.aspectMode == 2 && lw > 0 && lh > 0) {
        const int64_t cw = s.clientWidth, ch = s.clientHeight;
        if (ch > cw * lh / lw) {
            areaW = cw;
            areaH = cw * lh / lw;
        } else {
            areaW = ch * lw / lh;
            areaH = ch;
        }
        offX = (cw - areaW) / 2;
        offY = (ch - areaH) / 2;
    }
    int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    if (lw > 0) {
        x = x * areaW / lw;
        w = w * areaW / lw;
    }
    if (lh > 0) {
        y = y * areaH / lh;
        h = h * areaH / lh;
    }
    return PlatformRect{ClampToInt32(x + offX), ClampToInt32(y + offY), ClampToInt32(w), ClampToInt32(h)};
}

namespace {

PlatformRect PlayerPlace(const MediaScreen& s) { return PlaceMediaRect(player.rect, s, player.kind == PLAYER_MCI); }

// The picture the player shows now (null when none yet).
const uint8_t* ShownPicture(int32_t* w, int32_t* h) {
    if (player.decoder) {
        *w = player.picture.width;
        *h = player.picture.height;
        return player.picture.bgra;
    }
    *w = player.stillWidth;
    *h = player.stillHeight;
    return player.still.empty() ? nullptr : player.still.data();
}

void DrawLocked(PlatformWindow window, const MediaScreen& screen) {
    if (player.kind == PLAYER_NONE || !window) return;
    const PlatformRect place = PlayerPlace(screen);
    if (player.decoder) SetMovieFrameSize(player.decoder, place.width, place.height);
    int32_t w = 0, h = 0;
    const uint8_t* bgra = ShownPicture(&w, &h);
    if (!bgra || place.width < 1 || place.height < 1 || w < 1 || h < 1) return;
    if (w == place.width && h == place.height) {
        PlatformPresent(window, bgra, w, h, w * 4, place.x, place.y, nullptr);
        return;
    }
    // A picture of the size before a resize: stretched to the new place until the decoder
    // delivers pictures of the new size.
    const int32_t dw = std::min(place.width, MOVIE_MAX_FRAME_SIDE), dh = std::min(place.height, MOVIE_MAX_FRAME_SIDE);
    scaled.resize(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t* src = bgra + static_cast<size_t>(static_cast<int64_t>(y) * h / dh) * static_cast<size_t>(w) * 4;
        uint32_t* dst = reinterpret_cast<uint32_t*>(scaled.data() + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4);
        for (int32_t x = 0; x < dw; ++x) std::memcpy(&dst[x], src + static_cast<size_t>(static_cast<int64_t>(x) * w / dw) * 4, 4);
    }
    PlatformPresent(window, scaled.data(), dw, dh, dw * 4, place.x, place.y, nullptr);
}

// Stops decoding and keeps the last picture on show (none when it never opened).
void FreezeLocked() {
    if (!player.decoder) return;
    if (player.picture.bgra) {
        const size_t bytes = static_cast<size_t>(player.picture.width) * static_cast<size_t>(player.picture.height) * 4;
        player.still.assign(player.picture.bgra, player.picture.bgra + bytes);
        player.stillWidth = player.picture.width;
        player.stillHeight = player.picture.height;
    }
    CloseMovie(player.decoder);
    player.decoder = nullptr;
    player.picture = MoviePicture{};
}

// Closes the player of a kind; true when it showed something (the game must be painted again
// where it was).
bool ReleaseLocked(PlayerKind kind) {
    if (player.kind != kind) return false;
    CloseMovie(player.decoder);
    player = MoviePlayer{};
    return true;
}

void Release(PlayerKind kind) {
    bool repaint;
    {
        std::lock_guard<std::recursive_mutex> hold(playerLock);
        repaint = ReleaseLocked(kind);
    }
    if (repaint) g_mediaCallouts.repaintMainWindow();
}

void ApplyVolumeLocked() {
    if (!player.decoder) return;
    const int32_t db = player.kind == PLAYER_MCI ? MciVolumeToHundredthsDb(MciMovieVolume(g_movie.volume))
                                                   : GraphMovieVolume(g_movie.volume);
    SetMovieSoundVolume(player.decoder, db);
}

// Opens and starts a player at the kept rectangle; false when the file does not play. The open
// happens here, in the command, whatever it takes: the first movie of a run may wait for the
// movie module (FFmpeg and its libraries; start-up begins loading it for a game that ships
// movies), so that once the command returns the movie holds the screen, or the command has
// said that it does not play.
bool OpenPlayer(PlayerKind kind, const char* name) {
    std::string native;
    if (!FindMovieFile(name, &native)) return false;
    int32_t at[4];
    std::memcpy(at, g_movie.rect, sizeof at);
    MovieDecoder* decoder = OpenMovieFile(native.c_str(), MovieOptions{PacedPlayback(), true}, nullptr);
    if (!decoder) return false;
    const MediaScreen screen = g_mediaCallouts.screen();
    std::lock_guard<std::recursive_mutex> hold(playerLock);
    player = MoviePlayer{};
    player.kind = kind;
    std::memcpy(player.rect, at, sizeof player.rect);
    const PlatformRect place = PlayerPlace(screen);
    SetMovieFrameSize(decoder, place.width, place.height);
    player.decoder = decoder;
    ApplyVolumeLocked();  // before the sound starts
    if (!StartMovie(decoder)) {
        CloseMovie(decoder);
        player = MoviePlayer{};
        return false;
    }
    // Cued as a player cues its first picture before its clock runs: the picture is on show
    // when the command returns (headless, once the decoder has made it; in a real window, when
    // it has been made already, or else from the first frame that has it).
    if (TakeMoviePicture(decoder, 0, &player.picture)) DrawLocked(screen.window, screen);
    return true;
}

// The MCI-style open: any earlier movie is closed first; the result is whether it opened.
bool OpenMciMovie() {
    CloseMciMovie();
    return OpenPlayer(PLAYER_MCI, g_movie.path);
}

// The graph open: 0, -1 for an empty path, -2 when the file does not play.
int32_t OpenGraphMovie() {
    if (!g_movie.path[0]) return -1;
    StopMovieGraph();
    return OpenPlayer(PLAYER_GRAPH, g_movie.path) ? 0 : -2;
}

void ApplyRect(const CommandCall& call, int id, int index) {
    if (call.Present(id)) g_movie.rect[index] = ClampToInt32(ApplyAssignOp(call.Operator(id, ASSIGN_SET), g_movie.rect[index], call.Int(id)));
}

}  // namespace

int32_t GraphMovieVolume(int32_t volume) {
    if (volume <= 0) return -10000;
    const double db = 4000.0 * std::log10(volume / 256.0);
    return static_cast<int32_t>(std::clamp<double>(std::trunc(db), -10000, 0));
}

int32_t MciMovieVolume(int32_t volume) { return volume * 1000 / 256; }

int32_t MciVolumeToHundredthsDb(int32_t mciVolume) {
    if (mciVolume <= 0) return -10000;
    // The MCI volume is a linear amplitude out of 1000.
    return static_cast<int32_t>(std::clamp<double>(std::trunc(2000.0 * std::log10(mciVolume / 1000.0)), -10000, 0));
}

int32_t MpegKindOfHeader(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xBA) return 255;
    if ((bytes[4] >> 4) == 2) return 1;
    if ((bytes[4] >> 6) == 1) return 2;
    return 255;
}

bool MovieHoldsScreen() {
    return (UserSettingsView().movieBackend == MOVIE_BACKEND_MCI && g_movie.mciOpen) || (UserSettingsView().movieBackend == MOVIE_BACKEND_GRAPH && g_movie.playing);
}

void StopMovieGraph() { Release(PLAYER_GRAPH); }

void CloseMciMovie() { Release(PLAYER_MCI); }

void PrepareMoviePlayback() { PreloadMovieModuleFor(GamePathsView().gameFolder); }

void ResetMovieState() {
    StopMovieGraph();
    CloseMciMovie();
    g_movie = MovieState{};
}

void DrawMovieOverMainWindow(PlatformWindow window) {
    const MediaScreen screen = g_mediaCallouts.screen();
    std::lock_guard<std::recursive_mutex> hold(playerLock);
    DrawLocked(window, screen);
}

void RepositionMovie(double, double) {
    // The place is worked out from the window's geometry whenever the picture is drawn, so the
    // picture follows the window; a resize only takes the rectangle as it now stands.
    const MediaScreen screen = g_mediaCallouts.screen();
    std::lock_guard<std::recursive_mutex> hold(playerLock);
    if (player.kind == PLAYER_NONE) return;
    std::memcpy(player.rect, g_movie.rect, sizeof player.rect);
    DrawLocked(screen.window, screen);
}

void ServiceMovie() {
    bool ended = false;
    PlayerKind kind = PLAYER_NONE;
    {
        const MediaScreen screen = g_mediaCallouts.screen();
        std::lock_guard<std::recursive_mutex> hold(playerLock);
        if (!player.decoder) return;
        kind = player.kind;
        // Headless, the mix follows the clock: bring the soundtrack up to now before asking
        // whether it has played out.
        PumpAudioOutput();
        if (!player.running) {
            // The clock starts at the end of the frame that opened the movie, with the cued
            // picture as its present, however long that frame took: a frame slower than the
            // movie (a loaded machine, a long first load) still presents its first picture
            // instead of starting after its end and giving the screen back at once.
            player.running = true;
            player.startMs = PlatformTimeMs() - static_cast<uint32_t>(player.picture.bgra ? player.picture.timeMs : 0);
        }
        const int64_t t = static_cast<uint32_t>(PlatformTimeMs() - player.startMs);
        // A picture put on show stays there until the next frame at least: a frame that came
        // so late that the movie is over by now still presents the picture due, the last one,
        // before the game's picture comes back.
        if (TakeMoviePicture(player.decoder, t, &player.picture)) DrawLocked(screen.window, screen);
        else if (IsMovieFinished(player.decoder, t)) {
            ended = true;
            // The MCI-style window stays open on its last picture; the graph is released.
            if (player.kind == PLAYER_MCI) FreezeLocked();
        }
    }
    if (!ended) return;
    if (kind == PLAYER_GRAPH) {
        StopMovieGraph();
        g_movie.playing = 0;
    } else if (g_movie.mciOpen) {
        g_movie.playing = 0;
    }
}

int32_t CmdMoviePlay(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MOVIE_PLAY)) return -1;
    for (int i = 0; i < 4; ++i) ApplyRect(call, 2 + i, i);
    if (call.Present(0)) {
        const std::string name = MediaFileName(call.Text(0));
        const MediaScreen screen = g_mediaCallouts.screen();
        if (!call.Present(2)) g_movie.rect[0] = 0;
        if (!call.Present(3)) g_movie.rect[1] = 0;
        if (!call.Present(4)) g_movie.rect[2] = screen.logicalWidth;
        if (!call.Present(5)) g_movie.rect[3] = screen.logicalHeight;
        std::string native;
        if (!FindMovieFile(name.c_str(), &native)) {
            ReportScriptErrorFmt(ERR_FILE_MISSING, 1, name.c_str());
            return -1;
        }
        std::snprintf(g_movie.path, sizeof g_movie.path, "%s", name.c_str());
        g_movie.playing = 0;
    }
    if (call.Present(6)) {
        g_movie.volume = ClampToInt32(call.Int(6));
        std::lock_guard<std::recursive_mutex> hold(playerLock);
        ApplyVolumeLocked();
    }
    if (!call.Present(1)) return 0;
    const int64_t action = call.Int(1);
    if (action == 0) {
        {
            std::lock_guard<std::recursive_mutex> hold(playerLock);
            FreezeLocked();
        }
        g_movie.playing = 0;
        return 0;
    }
    if (action != 1) return 0;
    if (UserSettingsView().movieBackend == MOVIE_BACKEND_MCI) {
        g_movie.mciOpen = OpenMciMovie() ? 1 : 0;
        // A movie that did not open never ends: a script waiting for its end must not wait.
        g_movie.playing = g_movie.mciOpen;
        return 0;
    }
    const int32_t r = OpenGraphMovie();
    if (r == -1) {
        ReportScriptError(ERR_MOVIE_EMPTY_PATH, 0);
        return -1;
    }
    if (r == -2) {
        // The movie that played before was stopped for this one: nothing plays now, and a flag
        // left at 1 would hold the screen for a movie whose end never comes.
        g_movie.playing = 0;
        ReportScriptError(ERR_MOVIE_GRAPH, 0);
        return -1;
    }
    g_movie.playing = 1;
    return 0;
}

int32_t CmdMovieStop(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MOVIE_STOP)) return -1;
    if (UserSettingsView().movieBackend != MOVIE_BACKEND_MCI) StopMovieGraph();
    else CloseMciMovie();
    g_movie.path[0] = 0;
    g_movie.playing = 0;
    g_movie.volume = 256;
    g_movie.mciOpen = 0;
    return 0;
}

int32_t CmdMovieQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MOVIE_QUERY)) return -1;
    int64_t answer = 0;
    if (call.Present(0)) answer = g_movie.playing;
    else if (call.Present(1)) answer = g_movie.rect[0];
    else if (call.Present(2)) answer = g_movie.rect[1];
    else if (call.Present(3)) answer = g_movie.rect[2];
    else if (call.Present(4)) answer = g_movie.rect[3];
    else if (call.Present(5)) answer = g_movie.volume;
    else if (call.Present(6)) {
        const std::string name = MediaFileName(call.Text(6));
        std::string native;
        answer = 0;
        if (FindMovieFile(name.c_str(), &native)) {
            uint8_t head[5] = {};
            size_t got = 0;
            if (std::FILE* f = PlatformOpenRegularStream(native, nullptr)) {
                got = std::fread(head, 1, sizeof head, f);
                std::fclose(f);
                answer = MpegKindOfHeader(head, got);
            }
        }
    } else {
        return 0;
    }
    if (call.Present(7)) StoreIntElement(call.Variable(7), call.Element(7), answer);
    return 0;
}

void RegisterMediaCommands() {
    RegisterCommandHandler(CMD_MOVIE_PLAY, CmdMoviePlay);
    RegisterCommandHandler(CMD_MOVIE_STOP, CmdMovieStop);
    RegisterCommandHandler(CMD_MOVIE_QUERY, CmdMovieQuery);
    RegisterCommandHandler(CMD_FLASH_OPEN, CmdFlashOpen);
    RegisterCommandHandler(CMD_FLASH_CLOSE, CmdFlashClose);
    RegisterCommandHandler(CMD_FLASH_QUERY, CmdFlashQuery);
}
