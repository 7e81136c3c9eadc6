// The headless audio backend: no device; the mix advances with the millisecond clock, so the
// amount of sound mixed always matches the time that passed (on a driven clock, exactly the
// time a test advanced). With QUAVEN_AUDIO_OUT set, everything mixed goes into that WAV file
// (16-bit stereo, 44100 Hz) so that a check outside the engine can hear what a game played. The
// samples reach the file as they are mixed (a check may listen while the game runs); the header
// gets the length when the backend closes (in a pipe, which cannot go back, it claims the
// longest length from the start). A capture that cannot be written whole (a full disk,
// a file-size limit) is removed at once, so no file claims a sound it lacks, and the failure is
// kept for the sound layer to report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/file_replace.h"

namespace {

// The largest span one pump mixes; after a longer stall the rest of the time is dropped, as a
// device would drop it, so that one late call never mixes minutes of sound at once.
constexpr uint64_t HEADLESS_MAX_PUMP_MS = 10000;

std::mutex pumpLock;
bool deviceOpen = false;
uint32_t lastMs = 0;
uint64_t elapsedMs = 0;       // clock time since the backend opened
uint64_t mixedFrames = 0;     // frames mixed since the backend opened
int captureFd = -1;
bool captureIsFile = false;     // a regular file, whose header is rewritten with the length
bool captureRemovable = false;  // the name itself is that file (not a link to it): removed on failure
std::string capturePath;
int captureError = 0;  // the errno of the capture's first failure; 0 while none
uint64_t captureBytes = 0;
std::vector<int16_t> pumpBlock;

// The 44-byte header for dataBytes of samples (capped where the format's 32-bit sizes end).
void MakeWavHeader(uint8_t (&h)[44], uint64_t dataBytes) {
    uint32_t data = dataBytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : static_cast<uint32_t>(dataBytes);
    auto put16 = [&](int at, uint32_t v) { h[at] = uint8_t(v); h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, AUDIO_OUTPUT_CHANNELS);
    put32(24, AUDIO_OUTPUT_RATE);
    put32(28, AUDIO_OUTPUT_RATE * AUDIO_OUTPUT_CHANNELS * 2);
    put16(32, AUDIO_OUTPUT_CHANNELS * 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, data);
}

// Writes all of data at offset, or at the end when offset is negative; 0 or an errno.
int WriteCapture(const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(captureFd, p, size) : ::pwrite(captureFd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

// Keeps the first failure and drops what was written: a part of the sound under a header
// that claims it all is worse than no file.
void FailCapture(int err) {
    if (captureError == 0) captureError = err;
    if (captureFd < 0) return;
    ::close(captureFd);
    captureFd = -1;
    if (captureRemovable) ::unlink(capturePath.c_str());
}

bool HeadlessOpen() {
    std::lock_guard<std::mutex> hold(pumpLock);
    deviceOpen = true;
    lastMs = PlatformTimeMs();
    elapsedMs = 0;
    mixedFrames = 0;
    captureBytes = 0;
    captureError = 0;
    capturePath.clear();
    const char* out = std::getenv("QUAVEN_AUDIO_OUT");
    if (out && *out) {
        capturePath = out;
        int err = 0;
        captureFd = PlatformOpenOutput(out, O_CREAT | O_TRUNC, 0666, &err);
        struct stat st {}, named {};
        captureIsFile = captureFd >= 0 && ::fstat(captureFd, &st) == 0 && S_ISREG(st.st_mode);
        // A link to a regular file (/dev/stdout redirected to one) is written through, but only
        // the file's own name may be removed: removing the link would take it from its owner.
        captureRemovable = captureIsFile && ::lstat(out, &named) == 0 && S_ISREG(named.st_mode) &&
                           named.st_ino == st.st_ino && named.st_dev == st.st_dev;
        // A file's header is written again with the length when the capture ends; a pipe or a
        // device cannot go back, so its header claims the longest length, as a WAV of unknown
        // length does.
        uint8_t header[44];
        MakeWavHeader(header, captureIsFile ? 0 : UINT64_MAX);
        if (err == 0) err = WriteCapture(header, sizeof header, -1);
        if (err != 0) FailCapture(err);
    }
    return true;
}

void HeadlessPump() {
    std::lock_guard<std::mutex> hold(pumpLock);
    if (!deviceOpen) return;
    uint32_t now = PlatformTimeMs();
    uint64_t passed = static_cast<uint32_t>(now - lastMs);
    lastMs = now;
    if (passed > HEADLESS_MAX_PUMP_MS) {
        // Drop the stall: keep the mix aligned with the time after it.
        elapsedMs += passed - HEADLESS_MAX_PUMP_MS;
        mixedFrames = elapsedMs * AUDIO_OUTPUT_RATE / 1000;
        passed = HEADLESS_MAX_PUMP_MS;
    }
    elapsedMs += passed;
    uint64_t due = elapsedMs * AUDIO_OUTPUT_RATE / 1000;
    while (mixedFrames < due) {
        uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(due - mixedFrames, 4096));
        pumpBlock.resize(static_cast<size_t>(frames) * AUDIO_OUTPUT_CHANNELS);
        // A stream that must not underrun here (a paced movie) waits for its producer now,
        // before the mix takes the service's lock.
        PrepareAudioStreams(frames);
        MixAudioOutput(pumpBlock.data(), frames);
        mixedFrames += frames;
        if (captureFd >= 0) {
            size_t bytes = pumpBlock.size() * sizeof(int16_t);
            // The file is little-endian; so is every machine the engine is built for.
            if (const int err = WriteCapture(pumpBlock.data(), bytes, -1)) FailCapture(err);
            else captureBytes += bytes;
        }
    }
}

void HeadlessClose() {
    std::lock_guard<std::mutex> hold(pumpLock);
    deviceOpen = false;
    if (captureFd < 0) return;
    int err = 0;
    if (captureIsFile) {
        uint8_t header[44];
        MakeWavHeader(header, captureBytes);
        err = WriteCapture(header, sizeof header, 0);
        if (err != 0) {
            FailCapture(err);
            return;
        }
    }
    err = ::close(captureFd) == 0 ? 0 : errno;
    captureFd = -1;
    if (err != 0) FailCapture(err);
}



}  // namespace

const AudioDriver HEADLESS_AUDIO_DRIVER = {"headless", AUDIO_BACKEND_HEADLESS, HeadlessOpen, HeadlessClose, HeadlessPump};

int AudioCaptureError(std::string* path) {
    std::lock_guard<std::mutex> hold(pumpLock);
    if (path) *path = capturePath;
    return captureError;
}
