// Screen-saver switches and the preview. Only a build whose appended data carry a preview
// picture comes here (AppendedPackView().screenSaverBuild); the process entry ends the program on -1.
#include "engine/screen_saver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/byte_reader.h"
#include "base/engine_state.h"
#include "engine/screenshot.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "files/appended_pack.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/foreign_window.h"

SaverPreview g_saverPreview;

namespace {

// Where the picture lies in the appended data: its byte count at 8, the BMP file image at 16.
constexpr int64_t PREVIEW_SIZE_OFFSET = 8;
constexpr int64_t PREVIEW_IMAGE_OFFSET = 16;
// The BMP file header (14 bytes, not read) and the 40-byte info header; the rows follow.
constexpr size_t BMP_INFO_OFFSET = 14;
constexpr size_t BMP_PIXEL_OFFSET = 54;
constexpr int32_t PREVIEW_MAX_SIDE = 8192;
// How often the preview looks for its window's end.
constexpr uint32_t PREVIEW_POLL_MS = 16;

SaverPicture previewPicture;

void ShowSaverInfoBox() {
    ShowMessageF(SjisText("情報"), "%s", SjisText("スクリーンセーバー\n\nVersion 1.00"));
}

}  // namespace

char SaverSwitchOf(const char* arg) {
    if (!arg || (arg[0] != '/' && arg[0] != '-') || arg[1] == '\0') return 0;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
}

SaverAction SaverActionOf(int argc, char** argv) {
    if (argc <= 1) return SAVER_INFO_BOX;
    if (argc > 3) return SAVER_RUN;
    char s = SaverSwitchOf(argv[1]);
    // Configuration and password requests never start the full-screen saver, whether or not
    // a window number follows as a separate argument.
    if (s == 'c') return SAVER_INFO_BOX;
    if (s == 'a') return SAVER_END;
    if (argc == 3 && s == 'p') return SAVER_PREVIEW;
    return SAVER_RUN;
}

uint64_t ParseSaverWindowHandle(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull) return 0;  // no window id is that large
    }
    return negative ? 0 : value;
}

std::vector<uint8_t> ReadSaverPreviewBitmap() {
    std::vector<uint8_t> image;
    std::FILE* f = std::fopen(GamePathsView().exePath, "rb");
    if (!f) return image;
    int64_t fileSize = -1;
    if (fseeko(f, 0, SEEK_END) == 0) fileSize = ftello(f);
    const int64_t start = AppendedPackView().dataOffset;
    uint8_t countBytes[4];
    if (start > 0 && fileSize > start + PREVIEW_IMAGE_OFFSET && fseeko(f, start + PREVIEW_SIZE_OFFSET, SEEK_SET) == 0 &&
        std::fread(countBytes, 1, 4, f) == 4) {
        int64_t count = ByteReader(countBytes, sizeof countBytes).I32();
        // The count comes from the file: it must be positive and lie inside the file before
        // anything is allocated for it.
        if (count > 0 && count <= fileSize - start - PREVIEW_IMAGE_OFFSET &&
            fseeko(f, start + PREVIEW_IMAGE_OFFSET, SEEK_SET) == 0) {
            image.resize(static_cast<size_t>(count));
            if (std::fread(image.data(), 1, image.size(), f) != image.size()) image.clear();
        }
    }
    std::fclose(f);
    return image;
}

bool DecodeSaverPreviewBitmap(std::span<const uint8_t> image, SaverPicture* picture) {
    *picture = SaverPicture{};
    if (image.size() < BMP_PIXEL_OFFSET) return false;
    ByteReader r(image.data(), image.size());
    r.Seek(BMP_INFO_OFFSET);
    uint32_t headerSize = r.U32();
    int32_t width = static_cast<int32_t>(r.U32());
    int32_t height = static_cast<int32_t>(r.U32());
    uint16_t planes = r.U16();
    uint16_t bits = r.U16();
    uint32_t compression = r.U32();
    if (headerSize < 40 || planes != 1 || bits != 24 || compression != 0) return false;
    bool topDown = height < 0;
    int64_t rows = topDown ? -int64_t(height) : height;
    if (width < 1 || width > PREVIEW_MAX_SIDE || rows < 1 || rows > PREVIEW_MAX_SIDE) return false;
    // Rows are stored padded to 4 bytes, as every BMP reader and writer expects.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    const size_t lastRowEnd = BMP_PIXEL_OFFSET + stride * size_t(rows - 1) + size_t(width) * 3;
    if (lastRowEnd > image.size()) return false;
    picture->width = width;
    picture->height = static_cast<int32_t>(rows);
    picture->bgra.resize(size_t(width) * size_t(rows) * 4);
    for (int64_t y = 0; y < rows; ++y) {
        int64_t stored = topDown ? y : rows - 1 - y;
        const uint8_t* src = image.data() + BMP_PIXEL_OFFSET + stride * size_t(stored);
        uint8_t* dst = picture->bgra.data() + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[x * 3 + 0];
            dst[x * 4 + 1] = src[x * 3 + 1];
            dst[x * 4 + 2] = src[x * 3 + 2];
            dst[x * 4 + 3] = 0xFF;
        }
    }
    return true;
}

void PaintSaverPreview() {
    if (!g_saverPreview.saverPreviewWindow) return;
    PlatformClearWindow(g_saverPreview.saverPreviewWindow, 0xFF000000u);
    const SaverPicture& p = previewPicture;
    if (p.width > 0 && p.height > 0)
        PlatformPresent(g_saverPreview.saverPreviewWindow, p.bgra.data(), p.width, p.height, p.width * 4, 0, 0, nullptr);
}

int CreateSaverPreviewWindow() {
    g_saverPreview.saverPreviewWindow = PlatformAdoptForeignWindow(g_saverPreview.saverPreviewParent);
    if (!g_saverPreview.saverPreviewWindow) return 1;
    std::vector<uint8_t> image = ReadSaverPreviewBitmap();
    if (!DecodeSaverPreviewBitmap(image, &previewPicture)) previewPicture = SaverPicture{};
    PaintSaverPreview();
    return 0;
}

void RunSaverPreview() {
    int64_t passes = 0;
    bool open = true;
    while (open && !QuitRequested()) {
        PlatformEvent e;
        while (PlatformPollEvent(&e)) {
            if (e.window != g_saverPreview.saverPreviewWindow) continue;
            if (e.type == PLATFORM_EVENT_CLOSE) open = false;
            else if (e.type == PLATFORM_EVENT_EXPOSE) PaintSaverPreview();
        }
        if (!PlatformForeignWindowAlive(g_saverPreview.saverPreviewParent)) open = false;
        if (g_run.maxFrames > 0 && ++passes >= g_run.maxFrames) open = false;
        if (open) PlatformSleepMs(PREVIEW_POLL_MS);
    }
    // The last picture is kept on request, as the main window's is at the end of a game.
    int32_t w = 0, h = 0;
    const uint8_t* picture = PlatformGetWindowPicture(g_saverPreview.saverPreviewWindow, &w, &h);
    WriteRequestedScreenshot(picture, w, h);
    PlatformDestroyWindow(g_saverPreview.saverPreviewWindow);
    g_saverPreview.saverPreviewWindow = 0;
    previewPicture = SaverPicture{};
}

int HandleScreenSaverArgs(int argc, char** argv) {
    switch (SaverActionOf(argc, argv)) {
        case SAVER_RUN: return 0;
        case SAVER_INFO_BOX: ShowSaverInfoBox(); return -1;
        case SAVER_END: return -1;
        case SAVER_PREVIEW: break;
    }
    g_saverPreview.saverPreviewParent = ParseSaverWindowHandle(argv[2]);
    // A number that names no window ends the program at once.
    if (CreateSaverPreviewWindow() == 0) RunSaverPreview();
    return -1;
}
