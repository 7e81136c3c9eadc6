// A relay between a program and a virtual X server (Xvfb), for tests that end a program's X
// connection at an exact point of its conversation with the server. The program is given a
// display of the relay's own (DISPLAY=:N, an abstract socket with the lock file an X server
// would hold, so no server takes the number meanwhile); every byte goes on to the real server
// and back. The relay follows the protocol just far enough to know where each request and each
// answer ends and which request an answer belongs to. Armed, it first puts events of its own in
// front of the program (stamped with the sequence number the server last gave, as the server
// would) and then ends the connection, as a server that dies there would: right after it passed
// on the answer to the next request of a given kind, or at the next request of a given kind
// (about a given window), which is not passed on. Only the program's first connection is armed
// (SDL's own: it opens a second one only to wake itself).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using XEventBytes = std::array<uint8_t, 32>;

class XRelay {
public:
    // How the armed relay ends the connection.
    enum class End { AFTER_ANSWER_TO, AT_REQUEST };

    XRelay() = default;
    XRelay(const XRelay&) = delete;
    XRelay& operator=(const XRelay&) = delete;
    ~XRelay() { Stop(); }

    // Relays to the server of display ":S". False (with the reason) when no display number of
    // the relay's own could be had.
    bool Start(const std::string& serverDisplay, std::string* error) {
        server_ = serverDisplay.substr(serverDisplay.find(':') + 1);
        for (int attempt = 0, first = 30000 + static_cast<int>(getpid() % 3000) * 7; attempt < 20; ++attempt)
            if (Claim(first + attempt)) break;
        if (listener_ < 0) {
            *error = "no display number for the relay could be claimed";
            return false;
        }
        if (pipe2(wake_, O_CLOEXEC) != 0) {
            *error = "no pipe";
            return false;
        }
        worker_ = std::thread([this] { Run(); });
        return true;
    }

    // "DISPLAY=:N " for the front of a command line.
    std::string Env() const { return "DISPLAY=:" + std::to_string(number_) + " "; }

    // Puts events in front of the program at once and ends its first connection as end says,
    // at the next request of kind opcode; with window (not 0), only one whose first field names
    // that window.
    void Arm(std::vector<XEventBytes> events, End end, uint8_t opcode, uint32_t window = 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_ = std::move(events);
            end_ = end;
            opcode_ = opcode;
            window_ = window;
            armed_ = true;
        }
        Wake();
    }

    // True once the armed relay has ended the program's connection.
    bool Ended() const { return ended_.load(); }
    // Connections the program opened through the relay so far.
    int Connections() const { return connections_.load(); }

private:
    struct Side {
        int fd = -1;
        std::vector<uint8_t> pending;  // bytes read, not yet a whole request or answer
        bool setUp = false;            // past the connection set-up
    };
    struct Link {
        Side client, server;
        bool littleEndian = true;
        uint16_t requests = 0;     // sequence number of the client's last request
        uint16_t lastAnswered = 0; // sequence number the server last gave
        bool injected = false;
        bool awaiting = false;     // the answer that ends the link is awaited
        uint16_t awaited = 0;
    };

    static size_t Pad4(size_t n) { return (n + 3) & ~size_t(3); }
    uint16_t U16(const Link& l, const uint8_t* p) const {
        return l.littleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
    }
    uint32_t U32(const Link& l, const uint8_t* p) const {
        return l.littleEndian ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    static sockaddr_un Address(const std::string& path, bool abstract, socklen_t* length) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(a.sun_path + offset, path.c_str(), path.size());
        *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        return a;
    }

    // The number is the relay's when its lock file could be made and its socket bound.
    bool Claim(int number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) return false;
        char pid[16];
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        const bool written = write(fd, pid, 11) == 11;
        close(fd);
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const sockaddr_un a = Address("/tmp/.X11-unix/X" + std::to_string(number), true, &length);
        if (!written || s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&a), length) != 0 || listen(s, 8) != 0) {
            if (s >= 0) close(s);
            unlink(lock.c_str());
            return false;
        }
        listener_ = s;
        number_ = number;
        lockFile_ = lock;
        return true;
    }

    int ConnectToServer() const {
        const std::string path = "/tmp/.X11-unix/X" + server_;
        for (bool abstract : {true, false}) {
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            const sockaddr_un a = Address(path, abstract, &length);
            if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&a), length) == 0) return s;
            if (s >= 0) close(s);
        }
        return -1;
    }

    static bool SendAll(int fd, const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void Wake() {
        const char c = 0;
        (void)!write(wake_[1], &c, 1);
    }

    void Stop() {
        if (worker_.joinable()) {
            stopping_ = true;
            Wake();
            worker_.join();
        }
        for (Link& l : links_) Close(l);
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        for (int& fd : wake_)
            if (fd >= 0) close(fd), fd = -1;
        if (!lockFile_.empty()) unlink(lockFile_.c_str());
        lockFile_.clear();
    }

    static void Close(Link& l) {
        for (Side* s : {&l.client, &l.server})
            if (s->fd >= 0) close(s->fd), s->fd = -1;
    }

    // The end of the armed relay's work: the program's connection is gone.
    void EndLink(Link& l) {
        Close(l);
        ended_ = true;
    }

    // Whole requests from the client go on to the server.
    void FromClient(Link& l) {
        std::vector<uint8_t>& in = l.client.pending;
        size_t at = 0;
        for (;;) {
            const uint8_t* p = in.data() + at;
            const size_t have = in.size() - at;
            size_t size = 0;
            if (!l.client.setUp) {
                if (have < 12) break;
                l.littleEndian = p[0] == 'l';
                size = 12 + Pad4(U16(l, p + 6)) + Pad4(U16(l, p + 8));
            } else {
                if (have < 4) break;
                size = size_t(U16(l, p + 2)) * 4;
                if (size == 0) {  // a big request: the length follows in 32 bits
                    if (have < 8) break;
                    size = size_t(U32(l, p + 4)) * 4;
                }
                if (size < 4) {
                    EndLink(l);
                    return;
                }
            }
            if (have < size) break;
            if (l.client.setUp) {
                ++l.requests;
                const bool named = p[0] == opcode_ && (window_ == 0 || (size >= 8 && U32(l, p + 4) == window_));
                if (l.injected && !l.awaiting && named) {
                    if (end_ == End::AT_REQUEST) {
                        EndLink(l);
                        return;
                    }
                    l.awaiting = true;
                    l.awaited = l.requests;
                }
            }
            l.client.setUp = true;
            if (!SendAll(l.server.fd, p, size)) {
                Close(l);
                return;
            }
            at += size;
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // Whole answers and events from the server go on to the client; the awaited answer is the
    // last the client gets.
    void FromServer(Link& l) {
        std::vector<uint8_t>& in = l.server.pending;
        size_t at = 0;
        for (;;) {
            const uint8_t* p = in.data() + at;
            const size_t have = in.size() - at;
            size_t size = 0;
            uint8_t type = 0;
            if (!l.server.setUp) {
                if (have < 8) break;
                size = 8 + size_t(U16(l, p + 6)) * 4;
            } else {
                if (have < 32) break;
                type = p[0] & 0x7f;
                size = 32;
                if (type == 1 || type == 35) size += size_t(U32(l, p + 4)) * 4;  // a reply, a generic event
            }
            if (have < size) break;
            const bool setUp = l.server.setUp;
            l.server.setUp = true;
            if (setUp && type != 11) l.lastAnswered = U16(l, p + 2);  // KeymapNotify carries none
            if (!SendAll(l.client.fd, p, size)) {
                Close(l);
                return;
            }
            at += size;
            if (setUp && type == 1 && l.awaiting && l.lastAnswered == l.awaited) {
                EndLink(l);
                return;
            }
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // The armed relay's events go to the first client once it is past its set-up, between two
    // answers.
    void Inject() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!armed_ || links_.empty()) return;
        {
            Link& l = links_.front();
            if (l.client.fd < 0 || !l.server.setUp || l.injected) return;
            std::vector<uint8_t> bytes;
            bytes.reserve(events_.size() * 32);
            for (XEventBytes e : events_) {
                e[2] = uint8_t(l.littleEndian ? l.lastAnswered : l.lastAnswered >> 8);
                e[3] = uint8_t(l.littleEndian ? l.lastAnswered >> 8 : l.lastAnswered);
                bytes.insert(bytes.end(), e.begin(), e.end());
            }
            l.injected = true;
            if (!SendAll(l.client.fd, bytes.data(), bytes.size())) Close(l);
        }
    }

    void Run() {
        std::vector<uint8_t> chunk(65536);
        while (!stopping_) {
            Inject();
            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            for (Link& l : links_)
                if (l.client.fd >= 0) fds.push_back({l.client.fd, POLLIN, 0}), fds.push_back({l.server.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[1].revents) {
                char drain[64];
                (void)!read(wake_[0], drain, sizeof drain);
            }
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? ConnectToServer() : -1;
                if (server >= 0) {
                    Link l;
                    l.client.fd = client;
                    l.server.fd = server;
                    links_.push_back(std::move(l));
                    ++connections_;
                } else if (client >= 0) {
                    close(client);
                }
                continue;  // the list of links changed under fds
            }
            size_t i = 2;
            for (Link& l : links_) {
                if (l.client.fd < 0) continue;
                for (Side* from : {&l.client, &l.server}) {
                    const short events = fds[i++].revents;
                    if (!events || from->fd < 0) continue;
                    const ssize_t n = recv(from->fd, chunk.data(), chunk.size(), 0);
                    if (n <= 0) {
                        Close(l);
                        continue;
                    }
                    std::lock_guard<std::mutex> guard(lock_);
                    from->pending.insert(from->pending.end(), chunk.begin(), chunk.begin() + n);
                    if (from == &l.client) FromClient(l);
                    else FromServer(l);
                }
            }
        }
    }

    std::string server_, lockFile_;
    int number_ = -1, listener_ = -1, wake_[2] = {-1, -1};
    std::thread worker_;
    std::atomic<bool> stopping_{false}, ended_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;  // the armed state, between the test and the relay's thread
    bool armed_ = false;
    std::vector<XEventBytes> events_;
    End end_ = End::AFTER_ANSWER_TO;
    uint8_t opcode_ = 0;
    uint32_t window_ = 0;
    std::vector<Link> links_;  // the relay's thread's own
};

// Events as a server sends them (the sequence number is the relay's to fill), in the byte order
// the program asked for: little-endian, as on every machine the tests run on.
inline void PutLittle16(XEventBytes& e, size_t at, uint32_t v) {
    e[at] = uint8_t(v);
    e[at + 1] = uint8_t(v >> 8);
}
inline void PutLittle32(XEventBytes& e, size_t at, uint32_t v) {
    PutLittle16(e, at, v);
    PutLittle16(e, at + 2, v >> 16);
}

// The keyboard focus came to the window from elsewhere (FocusIn, NotifyNonlinear, NotifyNormal).
inline XEventBytes FocusInEvent(uint32_t window) {
    XEventBytes e{};
    e[0] = 9;
    e[1] = 3;
    PutLittle32(e, 4, window);
    return e;
}

// The window was moved to x, y inside its parent (ConfigureNotify, not sent by a client).
inline XEventBytes ConfigureEvent(uint32_t window, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    XEventBytes e{};
    e[0] = 22;
    PutLittle32(e, 4, window);
    PutLittle32(e, 8, window);
    PutLittle16(e, 16, uint16_t(x));
    PutLittle16(e, 18, uint16_t(y));
    PutLittle16(e, 20, width);
    PutLittle16(e, 22, height);
    return e;
}
