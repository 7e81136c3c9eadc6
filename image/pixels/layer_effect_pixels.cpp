// Pixel buffers of the layer effects.
#include "image/pixels/layer_effect_pixels.h"

#include <cstdlib>

#include "base/error_report.h"
#include "base/sjis.h"
#include "image/image_buffer.h"

uint8_t* AllocEffectPixels(int64_t width, int64_t height, int32_t noMemoryCode) {
    // Either side alone is enough to refuse: 9000 x 1 stops here, before any byte count is
    // computed.
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) {
        ShowMessageF("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportError(ERR_EFFECT_NO_MEMORY, 1);
        return nullptr;
    }
    size_t bytes = ImageBufferBytes(width, height);
    // A zero byte count ends here with the fixed code; noMemoryCode is reported only when the
    // allocation itself returns null.
    if (bytes == 0) {
        ReportError(ERR_EFFECT_NO_MEMORY, 1);
        return nullptr;
    }
    uint8_t* p = static_cast<uint8_t*>(AllocPictureMemory(bytes));
    if (!p) {
        DebugTrace(SjisText("メモリ確保エラーです。[%s](%d, %d)"), "", width, height);
        ReportError(noMemoryCode, 1);
    }
    return p;
}
