// The 4-byte key that scrambles the sections of compiled script bodies: the CRC-32 of a fixed
// text, most significant byte first. Shared with the project writer, which scrambles with it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>

inline constexpr const char* SCRIPT_KEY_SOURCE_TEXT = "quaven-script-key";

inline void ComputeScriptKey(uint8_t key[4]) {
    const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(SCRIPT_KEY_SOURCE_TEXT),
                                        uInt(std::strlen(SCRIPT_KEY_SOURCE_TEXT))));
    key[0] = uint8_t(crc >> 24);
    key[1] = uint8_t(crc >> 16);
    key[2] = uint8_t(crc >> 8);
    key[3] = uint8_t(crc);
}
