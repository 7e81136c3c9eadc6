// Glyph throughput: DrawTextGlyph at sizes 20, 32 and 64, anti-aliased and sharp, with and
// without an outline, and a full 400-character page typed out under skip. Each figure stands
// beside a reference measured in the same run: FreeType loading and rendering the same
// characters (FT_Load_Char + FT_Render_Glyph, 1-bit, at the raster size the engine uses:
// four times the size when anti-aliased). ratio_vs_ref = engine glyphs/s / reference glyphs/s.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/font.h"
#include "platform/freetype/font_freetype.h"
#include "platform/text_codec.h"
#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

const char* const FONT_FILE = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* const SAMPLE = "あいうえおかきくけこ漢字日本語の文章を表示します。さしすせそ吾輩は猫である名前はまだ無い";

std::vector<std::string> chars;  // Shift-JIS characters of the sample
std::vector<uint32_t> codes;     // their Unicode values for the reference
PlatformFontService service;
std::vector<PlatformFontEntry> PinnedList() {
    PlatformFontEntry e;
    e.faceName = "bench gothic";
    e.pitch = FONT_PITCH_VARIABLE;  // measured advances: the slower path
    e.filePath = FONT_FILE;
    return {e};
}

bool SetUpFonts() {
    struct stat st;
    if (stat(FONT_FILE, &st) != 0) return false;
    if (!chars.empty()) return true;
    std::string sjis = Utf8ToCp932(SAMPLE);
    for (size_t i = 0; i + 1 < sjis.size(); i += 2) chars.push_back(sjis.substr(i, 2));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(SAMPLE);
    while (*p) {  // three-byte UTF-8 throughout the sample
        codes.push_back(((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
        p += 3;
    }
    service = *FreeTypeFontService();
    service.ListFonts = PinnedList;
    g_fontService = &service;
    // Set up as start-up does, and listed now (as the first text would) so that no timed run
    // includes the listing.
    DeferFontList();
    GetFontCount();
    return true;
}

// FreeType alone: glyphs per second rendering the sample at pixel height px.
double ReferenceGlyphsPerSecond(int32_t px) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    FT_New_Face(lib, FONT_FILE, 0, &face);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
    auto run = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            FT_Load_Char(face, codes[i % codes.size()], FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    };
    run(200);
    size_t n = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 0.2) {
        run(200);
        n += 200;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return static_cast<double>(n) / elapsed;
}

void BM_DrawTextGlyph(benchmark::State& state) {
    if (!SetUpFonts()) {
        state.SkipWithError("IPA Gothic is not installed (scripts/deps.sh installs fonts-ipafont-gothic)");
        return;
    }
    const int32_t size = static_cast<int32_t>(state.range(0));
    const int32_t antiAlias = static_cast<int32_t>(state.range(1));
    const int32_t outline = static_cast<int32_t>(state.range(2));
    ImageBuffer img;
    img.Allocate(size * 4, size * 4);
    GlyphTarget target = GlyphTargetOf(img);
    size_t i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string& ch = chars[i++ % chars.size()];
        benchmark::DoNotOptimize(DrawTextGlyph(ch.c_str(), 0xFFFFFF, 0x8080FF, 1, 0, size, size, 0, antiAlias, outline,
                                               size, size, 0, target));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    double ref = ReferenceGlyphsPerSecond(antiAlias ? 4 * size : size);
    state.counters["ref_glyphs_per_s"] = ref;
    state.counters["ratio_vs_ref"] = static_cast<double>(state.iterations()) / seconds / ref;
}
BENCHMARK(BM_DrawTextGlyph)
    ->ArgNames({"size", "aa", "outline"})
    ->ArgsProduct({{20, 32, 64}, {1, 0}, {0, 2}})
    ->Unit(benchmark::kMicrosecond);

ImageBuffer pageLayer;
bool PageTarget(ObjectNode*, GlyphTarget* out) {
    *out = GlyphTargetOf(pageLayer);
    return true;
}

// A page of 400 characters (10 lines of 40 at size 20) typed out under skip in one pass.
void BM_MessagePage400(benchmark::State& state) {
    if (!SetUpFonts()) {
        state.SkipWithError("IPA Gothic is not installed (scripts/deps.sh installs fonts-ipafont-gothic)");
        return;
    }
    pageLayer.Allocate(40 * 20 + 24, 600);  // room for every line whatever the measured advances
    CreateMessageOutput();
    g_messageLayerAccess = MessageLayerAccess{PageTarget, nullptr, nullptr};
    SetMessageLayer(reinterpret_cast<ObjectNode*>(&pageLayer));
    std::string page;
    for (int k = 0; k < 400; ++k) page += chars[k % chars.size()];
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        MessageOutput& m = *g_text.messageOutput;
        m.clearRequest = 1;
        ClearMessageOutput();
        m.penX = m.lineY = 0;
        AppendMessageText(page.data(), page.size());
        m.waitAtEnd = 0;
        m.clearAtEnd = 0;
        uint8_t printing = 0;
        EndMessage(&printing);
        g_text.msgSkipFlag = 1;
        UpdateMessageOutput(&printing);
        if (printing != 0 || m.lineY < 10 * 20) state.SkipWithError("the page did not print whole");
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations() * 400);
    double ref = ReferenceGlyphsPerSecond(4 * 20);
    state.counters["ref_glyphs_per_s"] = ref;
    state.counters["ratio_vs_ref"] = static_cast<double>(state.iterations()) * 400 / seconds / ref;
    g_messageLayerAccess = MessageLayerAccess{};
}
BENCHMARK(BM_MessagePage400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
