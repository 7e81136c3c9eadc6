// Shared fixture of the file-source tests: a private game folder per test, the file globals
// reset around each test, report capture, raw pack building for hostile cases and the packer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/paths.h"
#include "files/appended_pack.h"
#include "files/file_location.h"
#include "files/file_sources.h"
#include "files/pack_entry.h"
#include "files/pack_index.h"

namespace files_test {

// Sets up the surroundings of the file-source tests and builds their input. SetUp makes an empty
// game folder, resets the globals and installs CaptureMessage in place of the message box;
// TearDown resets again and deletes the folder. Packs come from Qpack, which runs the real packer,
// or from RawPack, which lays out header, directory and data by hand so that single fields can be
// wrong. Tests load through Read and compare Report with ExpectedReport.
inline std::string lastMessage;
inline int messageCount = 0;
inline void CaptureMessage(const char*, const char* text) {
    lastMessage = text;
    ++messageCount;
}

// Missing parent folders are created, so a test can write straight into a new subfolder. An
// existing file is replaced, and the stream closes on return, before anything scans the folder.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the packer; true when it succeeded.
inline bool Qpack(const std::string& args) {
    // The command goes through the shell and args is inserted as it stands, so callers put each
    // path in single quotes themselves.
    std::string command = std::string("'") + QUAVEN_QPACK + "' " + args + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Deterministic filler bytes that do not compress.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte is taken from
        // bits 16 to 23. Seed 7 becomes 3429651764, whose first byte is 108.
        out[i] = uint8_t(seed >> 16);
    }
    return out;
}

// A zlib stream of data at the strongest level, as a packed entry holds it.
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    // compressBound gives the worst-case size, so the stream fits; compress2 then sets length to
    // the bytes really used.
    std::vector<uint8_t> out(compressBound(data.size()));
    uLongf length = out.size();
    compress2(out.data(), &length, data.data(), data.size(), 9);
    out.resize(length);
    return out;
}

// One entry of a hand-built pack: every field can be made wrong on purpose.
struct RawEntry {
    std::string name = {};
    std::vector<uint8_t> data = {};
    // In the override fields -1 means "use the true value". They are 64 bits wide so that every
    // 32-bit value, 0 and 0xffffffff included, can still be forced.
    int64_t hashOverride = -1;
    // Only written to the directory: RawPack does not compress. An entry marked as compressed must
    // bring its stream in data and its unpacked size in sizeOverride.
    uint8_t compression = 0;
    int64_t sizeOverride = -1, storedOverride = -1, checksumOverride = -1;
    int64_t offsetOverride = -1;
    bool record = false;
};

// Builds a pack of stored entries (and their records when asked) without the packer.
inline std::vector<uint8_t> RawPack(const std::vector<RawEntry>& entries, uint32_t version = 493,
                                    int64_t countOverride = -1, int64_t dirSizeOverride = -1) {
    uint32_t dirSize = 0;
    // The fixed 22 bytes after the name are type 1, compression 1, size 4, stored size 4, offset 8
    // and checksum 4. This sum must match what the loop below appends, or every offset is wrong.
    for (const RawEntry& e : entries) dirSize += uint32_t(4 + 1 + e.name.size() + 22);
    std::vector<uint8_t> out(32, 0), dir, data;
    std::memcpy(out.data(), "QPF\0", 4);
    PutU32LE(out.data() + 4, version);
    PutU32LE(out.data() + 8, uint32_t(countOverride >= 0 ? countOverride : int64_t(entries.size())));
    PutU32LE(out.data() + 12, uint32_t(dirSizeOverride >= 0 ? dirSizeOverride : dirSize));
    // Offsets count from the start of the pack and use the real directory size, even when the
    // header is made to lie. A single entry "abc" has its data at 32 + 30 = 62.
    uint64_t at = 32 + dirSize;
    uint8_t b[8];
    for (const RawEntry& e : entries) {
        uint32_t hash = e.hashOverride >= 0 ? uint32_t(e.hashOverride) : MurmurHash2(e.name.data(), e.name.size());
        PutU32LE(b, hash);
        dir.insert(dir.end(), b, b + 4);
        dir.push_back(uint8_t(255 - g_packNameLengthTable[e.name.size()]));
        // Name bytes are stored inverted, so 'a' (0x61) becomes 0x9e. The hash above is taken over
        // the plain name.
        for (char c : e.name) dir.push_back(uint8_t(~uint8_t(c)));
        dir.push_back(uint8_t(GetFileTypeFromExtension(e.name.c_str())));
        dir.push_back(e.compression);
        PutU32LE(b, uint32_t(e.sizeOverride >= 0 ? e.sizeOverride : int64_t(e.data.size())));
        dir.insert(dir.end(), b, b + 4);
        PutU32LE(b, uint32_t(e.storedOverride >= 0 ? e.storedOverride : int64_t(e.data.size())));
        dir.insert(dir.end(), b, b + 4);
        PutU64LE(b, e.offsetOverride >= 0 ? uint64_t(e.offsetOverride) : at);
        dir.insert(dir.end(), b, b + 8);
        PutU32LE(b, uint32_t(e.checksumOverride >= 0 ? e.checksumOverride : MurmurHash2(e.data.data(), e.data.size())));
        dir.insert(dir.end(), b, b + 4);
        data.insert(data.end(), e.data.begin(), e.data.end());
        // Without a record the entry's data is still followed by these 8 zero bytes.
        std::vector<uint8_t> record(8, 0);
        if (e.record) {
            // Rounds up: 2500 bytes make 3 blocks, the last one 452 bytes long. The record is then
            // 8 + 3 * 2 + 1024 = 1038 bytes.
            size_t blocks = (e.data.size() + 1023) / 1024;
            PutU32LE(record.data(), 1024);
            PutU32LE(record.data() + 4, uint32_t(blocks));
            std::vector<uint8_t> parity(1024, 0);
            for (size_t k = 0; k < blocks; ++k) {
                size_t len = std::min<size_t>(1024, e.data.size() - k * 1024);
                uint16_t crc = uint16_t(Crc32(e.data.data() + k * 1024, len));
                record.push_back(uint8_t(crc));
                record.push_back(uint8_t(crc >> 8));
                // The parity is the XOR of all blocks, with a short last block counting as padded
                // with zeros. Any one lost block can be rebuilt from the others and the parity.
                for (size_t j = 0; j < len; ++j) parity[j] ^= e.data[k * 1024 + j];
            }
            record.insert(record.end(), parity.begin(), parity.end());
        }
        data.insert(data.end(), record.begin(), record.end());
        // Advances by the bytes really written, not by overridden sizes, so a faulty entry does
        // not shift the offsets of those after it.
        at += e.data.size() + record.size();
    }
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A fresh game folder per test and every file global back to its start state.
struct FilesTest : ::testing::Test {
    std::string root;  // private folder of this test
    std::string game;  // the game folder, ending in '/'

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite, test name and process id keep tests that run at the same time out of each
        // other's folders.
        root = std::string(QUAVEN_TEST_TMP) + "/files_" + info->test_suite_name() + "_" + info->name() + "_" +
               std::to_string(::getpid());
        std::filesystem::remove_all(root);
        game = root + "/game/";
        std::filesystem::create_directories(game);
        ResetGlobals();
        g_diskSource.gameFolder = game;
    }
    void TearDown() override {
        ResetGlobals();
        // ResetGlobals leaves the disk source alone, so the game folder set in SetUp has to be
        // dropped here.
        ResetDiskSource();
        std::filesystem::remove_all(root);
    }
    static void ResetGlobals() {
        ResetPackIndex();
        ResetAppendedPack();
        ResetFileSources();
        ResetExtensionOrders();
        ClearReports();
        g_errorReportCallouts.messageBox = CaptureMessage;
    }
    static void ClearReports() {
        g_errorState.errorReport[0] = '\0';
        g_errorState.errorDialogShown = 0;
        ResetProcessFlags();
        lastMessage.clear();
        messageCount = 0;
    }
    // The text a report of code with these arguments must have left.
    template <class... A>
    static std::string ExpectedReport(int32_t code, const A&... args) {
        // The extra ErrorArg(0) keeps the array from having no elements when a code takes no
        // arguments; sizeof...(A) leaves it out of the count.
        const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
        char text[ERROR_REPORT_SIZE];
        FormatErrorText(text, sizeof text, LookupErrorText(code), list, sizeof...(A));
        return text;
    }
    static std::string Report() { return g_errorState.errorReport; }
    std::string PackReport(const std::string& relative) const { return game + relative; }

    // Reads name through the whole load sequence; returns the result and the bytes.
    static int Read(const char* name, std::string* text) {
        FileLocation location;
        int r = ReadFileByName(&location, name, 1, 1);
        // The text is replaced on failure too, so a caller must check the result before trusting
        // it. A null text skips the copy.
        if (text) *text = AsText(location.data);
        if (r == 0) {
            EXPECT_EQ(location.size, int32_t(location.data.size()));
        }
        return r;
    }
};

}  // namespace files_test
