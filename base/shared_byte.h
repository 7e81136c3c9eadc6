// A byte flag that one thread writes and another reads (a window's focus, its close mode):
// each access is one atomic load or store, so a reader sees the old or the new value, never a
// torn or cached one. It copies like the plain byte it replaces, so records holding it can still
// be reset by assignment; ordering beyond the byte itself is not promised (relaxed).
#pragma once

#include <atomic>
#include <cstdint>

class SharedByte {
public:
    constexpr SharedByte(uint8_t v = 0) : value_(v) {}
    SharedByte(const SharedByte& other) : value_(other.Load()) {}
    SharedByte& operator=(const SharedByte& other) {
        Store(other.Load());
        return *this;
    }
    SharedByte& operator=(uint8_t v) {
        Store(v);
        return *this;
    }
    operator uint8_t() const { return Load(); }
    uint8_t Load() const { return value_.load(std::memory_order_relaxed); }
    void Store(uint8_t v) { value_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<uint8_t> value_;
};
