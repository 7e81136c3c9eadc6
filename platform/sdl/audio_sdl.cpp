// The SDL2 audio backend: opens the default output device for 44100 Hz 16-bit stereo and
// fills it from SDL's audio callback with the platform mixer. The callback takes only the
// mixer's own lock, never anything of the engine's.
#include "platform/imports/sdl_import.h"

#include <cstdio>

#include "platform/audio.h"

namespace {

SDL_AudioDeviceID audioDevice = 0;

void SDLCALL FillDevice(void*, Uint8* stream, int len) {
    MixAudioOutput(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / (2 * AUDIO_OUTPUT_CHANNELS));
}

// Why no device opened, on standard error: the player sees only the engine's box.
bool NoDevice(const char* why) {
    std::fprintf(stderr, "quaven: no sound device could be opened (%s); the game runs without sound\n", why);
    return false;
}

bool SdlOpen() {
    if (!LoadSdlLibrary()) return NoDevice(PlatformSdlLoadError());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return NoDevice(SDL_GetError());
    SDL_AudioSpec want{};
    want.freq = AUDIO_OUTPUT_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = AUDIO_OUTPUT_CHANNELS;
    want.samples = 1024;
    want.callback = FillDevice;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts our stream to whatever the device wants.
    audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audioDevice == 0) {
        NoDevice(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(audioDevice, 0);
    return true;
}

void SdlClose() {
    if (!LoadSdlLibrary()) return;
    if (audioDevice) SDL_CloseAudioDevice(audioDevice);
    audioDevice = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlPump() {}

}  // namespace

const AudioDriver SDL2_AUDIO_DRIVER = {"sdl", AUDIO_BACKEND_SDL, SdlOpen, SdlClose, SdlPump};
