// Window sizing and picture fit.
#include "core/window_fit.h"

#include <algorithm>

#include "core/app_window.h"
#include "core/system_probes.h"
#include "core/display.h"
#include "base/engine_settings.h"
#include "core/full_screen.h"


// Works out how large the logical picture is drawn, how far the main window may be resized and
// which client size keeps the aspect. ResizeScreenBuffer feeds the display state to
// ComputePictureFit and keeps the result in g_display for the screen buffer. SetLogicalSize leads
// through ApplyTrackingLimits to ComputeTrackingLimits, whose result goes to the platform. Both
// paths take the desktop size from g_systemProbes, so ReadSystemCaps has to run first: until then
// that size is 0.
PictureFit ComputePictureFit(uint8_t aspectMode, bool stretchedWindow, bool fullScreen, int32_t lw, int32_t lh,
                             int32_t tw, int32_t th, int32_t desktopW, int32_t desktopH) {
    PictureFit fit{lw, lh, FIT_UNSCALED};
    double lwDiv = lw == 0 ? 1.0 : static_cast<double>(lw);
    // True when the target is taller than the picture scaled to the full target width. For 800 x
    // 600 in 1920 x 1080 that height is 1440, so this is false.
    bool heightOverflows = static_cast<double>(th) > static_cast<double>(lh) * tw / lwDiv;
    auto fitWidth = [&] {
        fit.fitMode = FIT_WIDTH;
        fit.width = tw;
        fit.height = lw == 0 ? th : static_cast<int32_t>(static_cast<int64_t>(lh) * tw / lw);
    };
    auto fitHeight = [&] {
        fit.fitMode = FIT_HEIGHT;
        fit.height = th;
        fit.width = lh == 0 ? th : static_cast<int32_t>(static_cast<int64_t>(lw) * th / lh);
    };
    // The whole picture stays inside the target: the example above fits the height and gives 1440
    // x 1080. A stretched window outside full screen comes here even under setting 2 or 3.
    if (aspectMode == 1 || (stretchedWindow && !fullScreen)) {
        if (heightOverflows) fitWidth(); else fitHeight();
    } else if (aspectMode == 2) {
        // The opposite choice covers the target: the same example gives 1920 x 1440, with the
        // extra height outside it.
        if (heightOverflows) fitHeight(); else fitWidth();
    } else if (aspectMode == 3) {
        fit = PictureFit{tw, th, FIT_STRETCH};
    }
    // Setting 2 is exempt because covering may exceed the desktop on purpose. The fit mode stays
    // as chosen above.
    if (aspectMode != 2 && (fit.width > desktopW || fit.height > desktopH)) {
        fit.width = desktopW / 2;
        fit.height = desktopH / 2;
    }
    return fit;
}

int ResizeScreenBuffer(int32_t lw, int32_t lh, int32_t tw, int32_t th) {
    int32_t oldW = g_display.gameAreaWidth, oldH = g_display.gameAreaHeight;
    PictureFit fit = ComputePictureFit(UserSettingsView().aspectMode, g_display.stretchedWindow != 0, g_display.fullScreen != 0, lw, lh, tw, th,
                                       g_systemProbes.desktopWidth, g_systemProbes.desktopHeight);
    g_display.fitMode = fit.fitMode;
    g_display.gameAreaWidth = fit.width;
    g_display.gameAreaHeight = fit.height;
    // The old size was read before g_display was overwritten, so an unchanged size keeps its
    // buffer.
    if (fit.width != oldW || fit.height != oldH || !g_display.screenBuffer) AllocScreenBuffer(fit.width, fit.height);
    return 0;
}

static double Aspect(int32_t lw, int32_t lh) { return lh <= 0 ? 1.0 : static_cast<double>(lw) / lh; }
static int32_t RoundHalfUp(double v) { return static_cast<int32_t>(v + 0.5); }

// Sizes at the logical aspect are computed in whole numbers: the aspect as a double is not
// exactly 4/3, and 768 x 4/3 would truncate to 1023 rather than 1024.
TrackingLimits ComputeTrackingLimits(int32_t lw, int32_t lh, int32_t desktopW, int32_t desktopH, int32_t extraW,
                                     int32_t extraH) {
    TrackingLimits t{0, 0, 0, 0, false};
    if (extraW < 0 || extraH < 0) return t;
    // A height of 0 or less counts as the aspect 1.
    const int64_t aw = lh <= 0 ? 1 : std::max<int64_t>(lw, 0), ah = lh <= 0 ? 1 : lh;
    auto widthOf = [&](int64_t height) { return static_cast<int32_t>(height * aw / ah); };
    int32_t bigW, bigH;
    // Compares the two aspects by cross-multiplying, which avoids fractions; aw > 0 also guards
    // the division by aw below.
    if (aw > 0 && int64_t(desktopW) * ah <= int64_t(desktopH) * aw) {
        bigW = desktopW;
        bigH = static_cast<int32_t>(int64_t(desktopW) * ah / aw);
    } else {
        bigW = widthOf(desktopH);
        bigH = desktopH;
    }
    int32_t q = (lw < lh ? lw : lh) / 4;
    int32_t m = bigW < bigH ? bigW : bigH;
    // For 800 x 600 on a 1920 x 1080 desktop, q is 150 and m is 1080, giving limits of 200 x 150
    // to 1440 x 1080 before the extras.
    t.minWidth = extraW + widthOf(q);
    t.minHeight = extraH + q;
    t.maxWidth = extraW + widthOf(m);
    t.maxHeight = extraH + m;
    t.valid = true;
    return t;
}

void ApplyTrackingLimits() {
    const AppWindow* w = g_gameWindows.list[0];
    if (!w || !w->handle) return;
    // A stretched or full-screen window is as large as its display lets it be.
    if (g_display.fullScreen || g_display.stretchedWindow) {
        PlatformSetWindowSizeLimits(w->handle, 0, 0, 0, 0);
        return;
    }
    // The platform's sizes are client sizes: the frame adds nothing here.
    const TrackingLimits t = ComputeTrackingLimits(w->logicalWidth, w->logicalHeight, g_systemProbes.desktopWidth,
                                                   g_systemProbes.desktopHeight, 0, 0);
    if (t.valid) PlatformSetWindowSizeLimits(w->handle, t.minWidth, t.minHeight, t.maxWidth, t.maxHeight);
}

void SetLogicalSize(AppWindow* w, int32_t width, int32_t height) {
    if (!w) return;
    w->logicalWidth = width;
    w->logicalHeight = height;
    // The new size must already be stored, since ApplyTrackingLimits reads it back from the
    // window.
    if (w->index == 0) ApplyTrackingLimits();
}

void FitClientToAspect(int32_t* cw, int32_t* ch, int32_t lw, int32_t lh, int32_t desktopW, int32_t desktopH) {
    if (*cw > desktopW) *cw = desktopW;
    if (*ch > desktopH) *ch = desktopH;
    double a = Aspect(lw, lh);
    double ratio = *ch == 0 ? 1.0 : static_cast<double>(*cw) / *ch;
    // Too wide, so the width shrinks: at 4:3, 1000 x 600 becomes 800 x 600. Otherwise the height
    // follows: 700 x 600 becomes 700 x 525.
    if (ratio > a) {
        *cw = RoundHalfUp(*ch * a);
    } else {
        *ch = RoundHalfUp(*cw / a);
    }
}
