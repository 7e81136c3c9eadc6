// Detection of a pack appended to the executable, and the patchable size value itself.
#include "files/appended_pack.h"

#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "base/error_report.h"
#include "platform/file_open.h"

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

AppendedPack g_appendedPack;

void ResetAppendedPack() { g_appendedPack = AppendedPack{}; }

uint32_t ReadAppendedSizeResource() {
    return *static_cast<const volatile uint32_t*>(&quaven_qv_res.value);
}

int64_t ReadAppendedTrailer() {
    AppendedPack& a = g_appendedPack;
    a.packOffset = 0;
    a.previewSize = 0;
    a.screenSaverBuild = 0;
    std::FILE* f = PlatformOpenRegularStream(a.exePath);
    if (!f) return 0;
    int64_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    if (size < 0) size = 0;
    uint8_t bytes[APPENDED_TRAILER_SIZE];
    // The trailer is trusted only when it lies whole inside the file and everything it points
    // at does too; otherwise the executable is treated as having no marker.
    if (a.dataOffset > 0 && a.dataOffset + int64_t(APPENDED_TRAILER_SIZE) <= size &&
        fseeko(f, a.dataOffset, SEEK_SET) == 0 && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes) {
        ByteReader trailer(bytes, sizeof bytes);
        auto marker = trailer.Bytes(4);
        int64_t packOffset = trailer.U32();
        uint32_t previewSize = trailer.U32();
        int64_t remaining = size - a.dataOffset;
        if (trailer.Ok() && std::memcmp(marker.data(), "QVER", 4) == 0 &&
            packOffset >= int64_t(APPENDED_TRAILER_SIZE) + previewSize && packOffset <= remaining) {
            a.packOffset = packOffset;
            a.previewSize = previewSize;
            a.screenSaverBuild = previewSize != 0;
        }
    }
    std::fclose(f);
    return size;
}

int HasAppendedMarker() {
    if (g_appendedPack.dataOffset <= 0) return 0;
    std::FILE* f = PlatformOpenRegularStream(g_appendedPack.exePath);
    if (!f) return 0;
    char marker[4];
    bool found = fseeko(f, g_appendedPack.dataOffset, SEEK_SET) == 0 && std::fread(marker, 1, 4, f) == 4 &&
                 std::memcmp(marker, "QVER", 4) == 0;
    std::fclose(f);
    return found ? 1 : 0;
}

int DetectAppendedPacksWithValue(const char* exePath, uint32_t value) {
    ResetAppendedPack();
    AppendedPack& a = g_appendedPack;
    a.exePath = exePath ? exePath : "";
    a.dataOffset = value;
    a.exeFileSize = ReadAppendedTrailer();
    if (value == 0) {
        ShowMessageF("", "FS");
        return -1;
    }
    if (value == QV_RES_AS_BUILT || a.exeFileSize == 0 || a.exeFileSize == int64_t(value) ||
        a.exeFileSize < int64_t(value) || !HasAppendedMarker() || a.packOffset == 0)
        return 0;
    a.packsAppended = 1;
    return 1;
}

int DetectAppendedPacks(const char* exePath) {
    return DetectAppendedPacksWithValue(exePath, ReadAppendedSizeResource());
}
