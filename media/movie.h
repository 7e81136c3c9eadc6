// Movie playback: whether a movie holds the screen (the frame step then leaves drawing to it) and
// stopping both players at shutdown.
#pragma once

#include <cstdint>

extern uint8_t g_mciMovieOpen;   // the media-control player has a movie open
extern uint8_t g_moviePlaying;   // the filter-graph player is playing

// Stops the filter-graph player; harmless when nothing plays.
void StopMovieGraph();
// Closes the media-control player's movie; harmless when none is open.
void CloseMciMovie();
