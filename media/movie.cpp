// Movie playback state. No player is built yet: no movie is ever open or playing, so stopping
// has nothing to do.
#include "media/movie.h"

uint8_t g_mciMovieOpen = 0;
uint8_t g_moviePlaying = 0;

void StopMovieGraph() {}
void CloseMciMovie() {}
