// demoart: draws the demo game's pictures and writes them as PNG files.
//   demoart <folder>
// bg1.png and bg2.png are the two 640 x 480 backgrounds, chara.png a 120 x 200 figure with a
// transparent surround and a half-transparent shadow, rule.png the grey ramp that drives the
// transition from bg1 to bg2, msgbox.png the half-transparent message window and msgtext.png the
// clear picture the message text is typed into. Everything is computed from integers, so every build writes the
// same pixels and the end-to-end test can compare the engine's picture exactly.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int MSGBOX_WIDTH = 600, MSGBOX_HEIGHT = 120;
constexpr int MSGTEXT_WIDTH = 560, MSGTEXT_HEIGHT = 104;

struct Rgba {
    uint8_t r, g, b, a;
};

struct Picture {
    int width, height;
    std::vector<Rgba> pixels;
    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), Rgba{0, 0, 0, 0}) {}
    Rgba& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

bool WritePng(const Picture& p, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < p.height; y++)
            png_write_row(png, reinterpret_cast<png_const_bytep>(&p.pixels[size_t(y) * size_t(p.width)]));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

uint8_t Mix(int a, int b, int t, int range) { return uint8_t(a + (b - a) * t / range); }

bool InsideCircle(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// A daytime field: sky from deep to pale blue, green hills, a few clouds.
Picture DrawMorning() {
    Picture p(640, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int hill = 330 + ((x / 4) % 40 < 20 ? (x / 4) % 20 : 20 - (x / 4) % 20);
            Rgba c;
            if (y >= hill) c = Rgba{Mix(70, 30, y - hill, 480 - hill + 1), Mix(160, 100, y - hill, 480 - hill + 1), 60, 255};
            else c = Rgba{Mix(40, 170, y, 330), Mix(90, 210, y, 330), Mix(200, 250, y, 330), 255};
            for (int k = 0; k < 3; k++)
                if (InsideCircle(x, y, 120 + 200 * k, 90 + 25 * k, 28) || InsideCircle(x, y, 150 + 200 * k, 80 + 25 * k, 22))
                    c = Rgba{240, 244, 250, 255};
            p.At(x, y) = c;
        }
    return p;
}

// An evening sky: orange to purple, a low sun and a dark ground line.
Picture DrawEvening() {
    Picture p(640, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            Rgba c{Mix(250, 90, y, 480), Mix(150, 40, y, 480), Mix(60, 120, y, 480), 255};
            if (InsideCircle(x, y, 470, 300, 60)) c = Rgba{255, 220, 120, 255};
            if (y >= 360) c = Rgba{Mix(60, 20, y - 360, 120), Mix(30, 10, y - 360, 120), Mix(50, 30, y - 360, 120), 255};
            p.At(x, y) = c;
        }
    return p;
}

// The figure: a head, a body and a half-transparent shadow at its feet; the rest transparent.
Picture DrawCharacter() {
    Picture p(120, 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 120; x++) {
            Rgba c{0, 0, 0, 0};
            if (y >= 182 && (x - 60) * (x - 60) * 16 + (y - 190) * (y - 190) * 100 <= 50 * 50 * 16) c = Rgba{0, 0, 0, 128};
            if (x >= 30 && x < 90 && y >= 70 && y < 185) c = Rgba{Mix(200, 120, y - 70, 115), 60, Mix(90, 160, x - 30, 60), 255};
            if (InsideCircle(x, y, 60, 40, 32)) c = Rgba{250, 215, 180, 255};
            if (InsideCircle(x, y, 48, 36, 4) || InsideCircle(x, y, 72, 36, 4)) c = Rgba{40, 30, 30, 255};
            p.At(x, y) = c;
        }
    return p;
}

// The rule: grey rising along the diagonal. Bright rule pixels give way first, so the evening
// sweeps in from the bottom right.
Picture DrawRule() {
    Picture p(640, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            uint8_t v = uint8_t((x + y) * 255 / (639 + 479));
            p.At(x, y) = Rgba{v, v, v, 255};
        }
    return p;
}

// The message window: deep blue at alpha 176 inside a pale two-pixel frame, its corners cut.
Picture DrawMessageBox() {
    Picture p(MSGBOX_WIDTH, MSGBOX_HEIGHT);
    for (int y = 0; y < MSGBOX_HEIGHT; y++)
        for (int x = 0; x < MSGBOX_WIDTH; x++) {
            const int edge = std::min(std::min(x, MSGBOX_WIDTH - 1 - x), std::min(y, MSGBOX_HEIGHT - 1 - y));
            const int cornerX = std::min(x, MSGBOX_WIDTH - 1 - x), cornerY = std::min(y, MSGBOX_HEIGHT - 1 - y);
            if (cornerX + cornerY < 3) continue;  // cut corners stay transparent
            if (edge < 2) p.At(x, y) = Rgba{200, 210, 240, 230};
            else p.At(x, y) = Rgba{16, 24, Mix(72, 40, y, MSGBOX_HEIGHT), 176};
        }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demoart <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Out {
        const char* name;
        Picture picture;
    } outputs[] = {
        {"bg1.png", DrawMorning()},
        {"bg2.png", DrawEvening()},
        {"chara.png", DrawCharacter()},
        {"rule.png", DrawRule()},
        {"msgbox.png", DrawMessageBox()},
        {"msgtext.png", Picture(MSGTEXT_WIDTH, MSGTEXT_HEIGHT)},
    };
    for (const Out& o : outputs) {
        if (!WritePng(o.picture, folder + "/" + o.name)) {
            std::fprintf(stderr, "demoart: cannot write %s/%s\n", folder.c_str(), o.name);
            return 1;
        }
    }
    return 0;
}
