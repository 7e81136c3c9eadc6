// Fuzz target for the message output as scripts can feed it: literal and value texts and
// control ops appended by the message commands, then the text and op buffers overwritten
// through their system variables, then typed out over many passes of a driven clock with the
// advance and skip keys pressed by the input, into a small layer through a fake font.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/engine_state.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/test_text_fake_font.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

ImageBuffer layer;
uint32_t keyBits = 0;

bool Target(ObjectNode* node, GlyphTarget* out) {
    *out = GlyphTargetOf(*reinterpret_cast<ImageBuffer*>(node));
    return true;
}
void MarkDirty(ObjectNode*) {}
// Key 1 and 13 advance, 17 skips; which are down on a pass comes from the input.
int64_t KeyHold(int32_t code) {
    const int bit = code == 1 ? 0 : code == 13 ? 1 : code == 17 ? 2 : -1;
    return bit >= 0 && (keyBits >> bit) & 1 ? 1 + ((keyBits >> 3) & 1) : 0;
}

// The input as a list of steps: a step byte, then its text as a length byte and that many bytes.
struct Steps {
    const uint8_t* p;
    size_t left;
    bool Next(uint8_t* out) {
        if (!left) return false;
        *out = *p++;
        --left;
        return true;
    }
    std::string Text() {
        uint8_t n = 0;
        Next(&n);
        size_t length = n;
        if (length == 255 && left >= 2) {  // a long text: two more length bytes
            length = size_t(p[0]) | size_t(p[1]) << 8;
            p += 2;
            left -= 2;
        }
        length = std::min(length, left);
        std::string s(reinterpret_cast<const char*>(p), length);
        p += length;
        left -= length;
        return s;
    }
};

FuzzSeed Seed(std::initializer_list<std::string> parts) {
    FuzzSeed out;
    for (const std::string& s : parts) out.insert(out.end(), s.begin(), s.end());
    return out;
}
std::string Step(char code, const std::string& text) { return std::string(1, code) + char(text.size()) + text; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv,
                   {Seed({Step(0, "Hello, world"), std::string(1, 3), Step(6, ""), std::string(1, 9)}),
                    Seed({Step(0, "\x82\xa0\x82\xa2\x81\x69\x81\x41"), Step(1, "42"), std::string(1, 5),
                          Step(4, "ABCDE"), Step(5, "1C2RE"), std::string(1, 6)}),
                    Seed({std::string(1, 7), Step(0, "FFFF FFFF FFFF FFFF FFFF"), std::string(1, 2),
                          std::string(1, 6), std::string(1, 8)})});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        fake_font::Install({fake_font::Entry("Fixed", FONT_PITCH_FIXED)});
        layer.Allocate(96, 64);
        g_messageLayerAccess = MessageLayerAccess{Target, MarkDirty, KeyHold};
        return true;
    }();
    (void)once;
    if (CreateMessageOutput() != 0) std::abort();
    MessageOutput& m = *g_text.messageOutput;
    SetMessageLayer(reinterpret_cast<ObjectNode*>(&layer));
    SetDrivenClock(true, 1000);
    keyBits = 0;
    uint8_t printing = 0;
    Steps in{data, size};
    uint8_t step;
    int updates = 0;
    while (in.Next(&step) && updates < 2000) {
        switch (step % 12) {
            case 0: { const std::string t = in.Text(); AppendMessageText(t.data(), t.size()); break; }
            case 1: { const std::string t = in.Text(); AppendMessageValueText(t.data(), t.size()); break; }
            case 2: AppendMessageControlOp("CRPrpE"[(step >> 4) % 6], step & 0x80); break;
            case 3: EndMessage(&printing); break;
            case 4: StoreMessageTextBuffer(in.Text().c_str()); break;
            case 5: StoreMessageOpsBuffer(in.Text().c_str()); break;
            case 6:
            case 9:
                // A run of passes, as the scheduler gives the printing task.
                for (int k = 0; k < 1 + (step >> 4) && updates < 2000; ++k, ++updates) {
                    UpdateMessageOutput(&printing);
                    AdvanceDrivenClock(16);
                }
                break;
            case 7: {
                // The settings the message commands change.
                uint8_t a = 0, b = 0;
                in.Next(&a);
                in.Next(&b);
                m.charDelay = int32_t(int8_t(a)) * 8;
                m.size = int32_t(int8_t(b));
                m.height = int32_t(int8_t(a ^ b));
                m.mode = step >> 7;
                m.waitAtEnd = (step >> 4) & 1;
                m.newlineAtEnd = (step >> 5) & 1;
                m.clearAtEnd = (step >> 6) & 1;
                break;
            }
            case 8: in.Next(reinterpret_cast<uint8_t*>(&keyBits)); break;
            case 10: ClearMessageOutput(); break;
            default: m.clearRequest = 1; break;
        }
        ResetProcessFlags();
    }
    if (m.textLength < 0 || m.textLength > MESSAGE_MAX_ENTRIES || m.opCount < 0 || m.opCount > MESSAGE_MAX_ENTRIES ||
        m.opPos < 0 || m.textPos < 0)
        std::abort();
    SetDrivenClock(false);
    ResetProcessFlags();
    return 0;
}
