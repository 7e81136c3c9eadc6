// Detection of a pack appended to the executable, and the patchable size value itself.
#include "files/appended_pack.h"

#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "files/pack_index.h"

// The block a packer finds by its tag and patches in a copy of the executable. It stays in
// read-only data; the one reader goes through a volatile access so the compiler cannot fold
// the built value into it; used and the linker's required symbol keep the block in every
// executable; a named object (not a literal) is never merged with other constants.
struct QvResBlock {
    char tag[12];
    uint32_t value;
};
extern "C" {
extern const QvResBlock quaven_qv_res;
__attribute__((used)) const QvResBlock quaven_qv_res = {
    {QV_RES_TAG[0], QV_RES_TAG[1], QV_RES_TAG[2], QV_RES_TAG[3], QV_RES_TAG[4], QV_RES_TAG[5],
     QV_RES_TAG[6], QV_RES_TAG[7], QV_RES_TAG[8], QV_RES_TAG[9], QV_RES_TAG[10], QV_RES_TAG[11]},
    QV_RES_AS_BUILT};
}

int64_t g_appendedDataOffset;
int64_t g_exeFileSize;
int64_t g_appendedPackOffset;
uint32_t g_appendedPreviewSize;
uint8_t g_screenSaverBuild;

uint32_t ReadAppendedSizeResource() {
    return *static_cast<const volatile uint32_t*>(&quaven_qv_res.value);
}

int64_t ReadAppendedTrailer() {
    g_appendedPackOffset = 0;
    g_appendedPreviewSize = 0;
    g_screenSaverBuild = 0;
    std::FILE* f = std::fopen(g_exePath, "rb");
    if (!f) return 0;
    int64_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    if (size < 0) size = 0;
    uint8_t trailer[APPENDED_TRAILER_SIZE];
    // The trailer is trusted only when it lies whole inside the file and everything it points
    // at does too; otherwise the executable is treated as having no marker.
    if (g_appendedDataOffset > 0 && g_appendedDataOffset + int64_t(APPENDED_TRAILER_SIZE) <= size &&
        fseeko(f, g_appendedDataOffset, SEEK_SET) == 0 && std::fread(trailer, 1, sizeof trailer, f) == sizeof trailer &&
        std::memcmp(trailer, "QVER", 4) == 0) {
        int64_t packOffset = GetU32LE(trailer + 4);
        uint32_t previewSize = GetU32LE(trailer + 8);
        int64_t remaining = size - g_appendedDataOffset;
        if (packOffset >= int64_t(APPENDED_TRAILER_SIZE) + previewSize && packOffset <= remaining) {
            g_appendedPackOffset = packOffset;
            g_appendedPreviewSize = previewSize;
            g_screenSaverBuild = previewSize != 0;
        }
    }
    std::fclose(f);
    return size;
}

int HasAppendedMarker() {
    if (g_appendedDataOffset <= 0) return 0;
    std::FILE* f = std::fopen(g_exePath, "rb");
    if (!f) return 0;
    char marker[4];
    bool found = fseeko(f, g_appendedDataOffset, SEEK_SET) == 0 && std::fread(marker, 1, 4, f) == 4 &&
                 std::memcmp(marker, "QVER", 4) == 0;
    std::fclose(f);
    return found ? 1 : 0;
}

int DetectAppendedPacksWithValue(uint32_t value) {
    g_appendedDataOffset = value;
    g_exeFileSize = ReadAppendedTrailer();
    if (value == 0) {
        if (g_errorReportCallouts.messageBox) g_errorReportCallouts.messageBox("", "FS");
        return -1;
    }
    if (value == QV_RES_AS_BUILT || g_exeFileSize == 0 || g_exeFileSize == int64_t(value) ||
        g_exeFileSize < int64_t(value) || !HasAppendedMarker() || g_appendedPackOffset == 0)
        return 0;
    g_projectInPack = 1;
    g_packsAppended = 1;
    return 1;
}

int DetectAppendedPacks() { return DetectAppendedPacksWithValue(ReadAppendedSizeResource()); }
