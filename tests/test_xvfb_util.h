// Helpers of the tests that run the engine on a virtual X display (Xvfb): a display of the
// test's own, programs started on it in the background, a one-colour PNG for a test game, and
// reading back the screen that xwd dumped.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_text_file.h"
#include "tests/test_wait.h"


inline bool HaveCommand(const char* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

inline bool WriteSolidPng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// An X window dump of a true-colour screen (big-endian header, colour map, 24- or 32-bit
// pixels) as RGB.
inline bool ReadXwd(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](size_t i) -> uint32_t {
        if (d.size() < (i + 1) * 4) return 0;
        const uint8_t* p = &d[i * 4];
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
    uint32_t masks[3] = {field(14), field(15), field(16)};
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return false;
    size_t start = size_t(headerSize) + size_t(ncolors) * 12;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        d.size() < start + size_t(bytesPerLine) * height || size_t(bytesPerLine) < size_t(width) * (bitsPerPixel / 8))
        return false;
    *w = width;
    *h = height;
    rgb->assign(size_t(width) * height * 3, 0);
    size_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[start + size_t(y) * bytesPerLine + x * bytes];
            uint32_t v = 0;
            for (size_t k = 0; k < bytes; ++k) v |= uint32_t(p[k]) << (byteOrder == 0 ? 8 * k : 8 * (bytes - 1 - k));
            for (int c = 0; c < 3; ++c) {
                uint32_t m = masks[c];
                if (m == 0) continue;
                int shift = __builtin_ctz(m);
                (*rgb)[(size_t(y) * width + x) * 3 + c] = uint8_t(((v & m) >> shift) * 255 / (m >> shift));
            }
        }
    return true;
}

// In a child just forked: the child is killed when the test program ends, however it ends (a
// test killed at its time limit leaves no engine or X server behind).
inline void DieWithTestProgram(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test program ended before the line above
}

// Starts a shell command line in the background, stdout and stderr to log; its process id, or
// -1. Put "exec" before the program so that the id is the program's own (and hold it in a
// ChildProcess so that every path of the test ends it).
inline pid_t StartInBackground(const std::string& command, const std::string& log) {
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    DieWithTestProgram(parent);
    // A group of its own: what the program forks (SDL shows its message boxes from a forked
    // child) is ended with it (ChildProcess kills the group).
    setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    // Nothing beyond the standard three: what the program leaves behind never holds a file or
    // lock of the test's runner open.
    close_range(3, ~0u, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// A virtual X server (Xvfb) of one test, with a white root. Each test asks for display numbers
// of its own (spread by its process id) and moves on when one is taken; the server names its
// display on a pipe once it accepts clients, so nothing waits for a fixed time.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { Stop(); }

    // screen: "WIDTHxHEIGHTxDEPTH". False (with the reason) when no server came up.
    bool Start(const std::string& screen, const std::string& log, std::string* error) {
        int first = 300 + static_cast<int>(getpid() % 3000) * 7;
        for (int attempt = 0; attempt < 20; ++attempt)
            if (TryDisplay(first + attempt, screen, log)) return true;
        *error = "no Xvfb display could be started (see " + log + ")";
        return false;
    }

    const std::string& Name() const { return name_; }
    // Ends the server now (as when the X session ends under its clients); SIGKILL ends it as a
    // crash would, without a word to its clients.
    void End(int signal = SIGTERM) { Stop(signal); }
    // "DISPLAY=:N " for the front of a command line.
    std::string Env() const { return "DISPLAY=" + name_ + " "; }

private:
    bool TryDisplay(int number, const std::string& screen, const std::string& log) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::string fd = std::to_string(fds[1]), display = ":";
        display += std::to_string(number);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            DieWithTestProgram(parent);
            close(fds[0]);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer does not see memory attached with shmat: a window's picture in the
            // server's shared memory (MIT-SHM) would keep the shadow of heap memory another
            // thread used and gave back at the same place, and the first present would be taken
            // for a race with that thread. Without the extension SDL hands the server the
            // picture from memory the tool follows, so nothing needs to be hidden from it.
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-wr",
                   "-nolisten", "tcp", "-noreset", "-extension", "MIT-SHM", static_cast<char*>(nullptr));
#else
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-wr",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
#endif
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        // The server writes its number when it accepts clients, or ends (the pipe closes) when
        // the display is taken.
        std::string named;
        bool ended = false;
        WaitUntil([&] {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            char c = 0;
            if (read(fds[0], &c, 1) != 1) return ended = true;
            if (c == '\n') return true;
            named += c;
            return false;
        });
        close(fds[0]);
        if (ended || named != std::to_string(number)) {
            Stop();
            return false;
        }
        name_ = display;
        return true;
    }
    void Stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        WaitForExit(pid_, 10);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string name_;
};

// Dumps the root window of a display into path and reads it back as RGB.
inline bool DumpRoot(const VirtualDisplay& display, const std::string& path, uint32_t* w, uint32_t* h,
                     std::vector<uint8_t>* rgb) {
    std::string cmd = display.Env() + "xwd -root -silent > '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && ReadXwd(path, w, h, rgb);
}

// One screen dump, readable by pixel.
struct RootDump {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * w + x) * 3]; }
    // Within tolerance units of (r, g, b) on every channel.
    bool Is(uint32_t x, uint32_t y, int r, int g, int b, int tolerance = 0) const {
        if (x >= w || y >= h) return false;
        const uint8_t* p = At(x, y);
        return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
    }
};

// Dumps the root window until shows(dump) holds or the deadline passes; the last dump stays in
// *dump for the test's own checks. True when it held.
template <class Shows>
bool WaitForScreen(const VirtualDisplay& display, const std::string& path, RootDump* dump, Shows shows,
                   double seconds = 30.0) {
    return WaitUntil([&] { return DumpRoot(display, path, &dump->w, &dump->h, &dump->rgb) && shows(*dump); }, seconds);
}
