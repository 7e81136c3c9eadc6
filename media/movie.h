// Movie playback: the movie commands, the kept movie state, and the movie's picture over the
// main window. A script plays one movie at a time. The two back ends a game may choose keep
// their own rules: the graph player (1, the default) holds the screen while the movie plays and
// lets go at its end; the MCI-style player (0) holds it from the open until the script closes
// the movie, showing the last picture after the end. Either way the picture is drawn over the
// presented game area at the movie rectangle, in the window's client coordinates, and the sound
// goes to the mixer as a stream (platform/movie_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window.h"

struct CommandCall;

constexpr int32_t MOVIE_PATH_SIZE = 261;

// Back ends (the user settings' movieBackend).
constexpr uint8_t MOVIE_BACKEND_MCI = 0;
constexpr uint8_t MOVIE_BACKEND_GRAPH = 1;

// What the movie commands keep between calls. One record; ResetMovieState stops the players and
// puts it back.
struct MovieState {
    char path[MOVIE_PATH_SIZE] = {};  // the file name as last accepted (lower case, '\\')
    int32_t rect[4] = {};             // x, y, width, height in the main window's logical coordinates
    int32_t volume = 256;             // 0..256
    uint8_t playing = 0;
    uint8_t mciOpen = 0;              // the MCI-style movie is open (until CmdMovieStop)
};
extern MovieState g_movie;

// What the movie and Flash code need to know of the main window, from the code that owns the
// display state.
struct MediaScreen {
    PlatformWindow window = 0;
    int32_t logicalWidth = 0, logicalHeight = 0;    // the project's screen size
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t gameAreaWidth = 0, gameAreaHeight = 0;  // the size the picture is drawn at
    int32_t offsetX = 0, offsetY = 0;               // where the picture's corner lies in the client area
    uint8_t aspectMode = 0;                         // the user's fit setting (2 fill)
};

// What the movie and Flash code call outside their folder, filled at start-up.
struct MediaCallouts {
    // The main window and its picture geometry now.
    MediaScreen (*screen)();
    // Paints the whole game picture of the main window again (where a movie picture was).
    void (*repaintMainWindow)();
};
extern MediaCallouts g_mediaCallouts;

// Commands.
int32_t CmdMoviePlay(CommandCall& call);
int32_t CmdMovieStop(CommandCall& call);
int32_t CmdMovieQuery(CommandCall& call);
// Binds the movie and Flash commands to their slots (start-up, before scripts load).
void RegisterMediaCommands();

// Operations used by the shell.
// True while a movie holds the screen: no composition and no presentation run.
bool MovieHoldsScreen();
// Once a frame: notices the end of the movie (as the player's notification would), and shows
// the picture due now.
void ServiceMovie();
// Draws the movie's current picture over the main window (after the game picture was presented
// there, or when the picture changed). Nothing when no movie is shown.
void DrawMovieOverMainWindow(PlatformWindow window);
// Moves the movie picture with the main window's size change (horizontal and vertical scale of
// the client area against the logical size).
void RepositionMovie(double scaleX, double scaleY);
// Stop and release the graph player; close the MCI-style player (shutdown, the end).
void StopMovieGraph();
void CloseMciMovie();

// Where a logical rectangle lies in the main window's client area: scaled like the picture and
// moved by the picture's offset (mciBox: in fill mode, inside the box of the logical aspect
// fitted into the client area instead).
PlatformRect PlaceMediaRect(const int32_t rect[4], const MediaScreen& screen, bool mciBox);

// The volume curves: the graph player's attenuation in hundredths of a decibel, and the MCI
// volume (0..1000) with the attenuation it stands for.
int32_t GraphMovieVolume(int32_t volume);
int32_t MciMovieVolume(int32_t volume);
int32_t MciVolumeToHundredthsDb(int32_t mciVolume);

// The MPEG kind of a file's first five bytes: 1 MPEG-1, 2 MPEG-2, 255 anything else (also a
// file shorter than five bytes).
int32_t MpegKindOfHeader(const uint8_t* bytes, size_t length);

// Start-up, once the game folder is known: begins loading the movie decoder in the background
// when the game ships movie files, so that its first play command waits for little or nothing.
void PrepareMoviePlayback();

// Forgets the movie state (tests, start-up): closes any movie.
void ResetMovieState();
