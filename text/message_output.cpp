// The message output: appending, the per-pass typing step with its keys and timer, the
// line-break rules, and the buffer access of the system variables.
#include "text/message_output.h"

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/clock.h"
#include "text/text_state.h"

#include <algorithm>
#include <cstring>
#include <new>

// Keeps a message as text bytes beside a list of ops with attributes, and types it into a layer
// over several passes. The append functions and EndMessage fill this queue; UpdateMessageOutput
// then works through it, and PrintMessageChars draws until a delay, a wait or the end stops it.
// opPos and textPos have to move in step: a character op uses up one or two text bytes, a control
// op none. Pixels, dirty marks and key states are reached through g_messageLayerAccess, and
// CreateMessageOutput must come before the functions that use the output without a null check.
MessageLayerAccess g_messageLayerAccess;

namespace {

// Two-byte characters as (lead << 8) | trail.
uint16_t CodeOf(const char* sjis) {
    // The casts to uint8_t stop bytes above 0x7F from sign-extending: 0x81 and 0x49 give 0x8149.
    return static_cast<uint16_t>((static_cast<uint8_t>(sjis[0]) << 8) | static_cast<uint8_t>(sjis[1]));
}

// Characters that may stay at the end of a full line rather than start the next one.
bool IsNoLineStartChar(uint16_t code) {
    static const char* const CHARS[] = {"）", "』", "」", "、", "。", "ッ", "ョ", "ュ", "ャ", "ォ", "ェ", "ゥ",
                                        "ィ", "ァ", "っ", "ょ", "ゅ", "ゃ", "ぉ", "ぇ", "ぅ", "ぃ", "ぁ"};
    // The size here and the loop bound below must both follow the number of entries in CHARS.
    static uint16_t codes[23];
    static bool built = false;
    if (!built) {
        for (int k = 0; k < 23; ++k) codes[k] = CodeOf(SjisText(CHARS[k]));
        built = true;
    }
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Opening brackets that go to the next line when little room is left.
bool IsNoLineEndChar(uint16_t code) {
    return code == CodeOf(SjisText("（")) || code == CodeOf(SjisText("『")) || code == CodeOf(SjisText("「"));
}

// Accepts the ops PrintMessageChars has a case for. A new op must be added in both places, or
// StoreMessageOpsBuffer turns it into an end op.
bool IsKnownOp(char op) {
    switch (op) {
        case MSG_OP_CHAR1: case MSG_OP_CHAR2: case MSG_OP_WAIT: case MSG_OP_END:
        case MSG_OP_CLEAR_PAGE: case MSG_OP_CLEAR_PAGE_LOWER: case MSG_OP_NEW_LINE: case MSG_OP_NEW_LINE_LOWER:
            return true;
        default: return false;
    }
}

int64_t KeyHold(int32_t code) {
    // With no key reader bound, every key counts as up.
    return g_messageLayerAccess.keyHoldFrames ? g_messageLayerAccess.keyHoldFrames(code) : 0;
}
bool AnyKeyHeld(const int32_t* keys) {
    for (int k = 0; k < MSG_KEY_SLOTS; ++k)
        if (keys[k] != MSG_KEY_NONE && KeyHold(keys[k]) > 0) return true;
    return false;
}
bool AnyKeyDown(const int32_t* keys) {
    // A hold count of exactly 1 is the start of a press, so keeping an advance key down does not
    // run through one wait after another.
    for (int k = 0; k < MSG_KEY_SLOTS; ++k)
        if (keys[k] != MSG_KEY_NONE && KeyHold(keys[k]) == 1) return true;
    return false;
}

void MarkLayerDirty(ObjectNode* layer) {
    if (layer && g_messageLayerAccess.markDirty) g_messageLayerAccess.markDirty(layer);
}

bool LayerTarget(ObjectNode* layer, GlyphTarget* out) {
    *out = GlyphTarget{};
    // False when there is no layer, no access function or no pixels. The reset above leaves width
    // and height at 0 if the access function is not called.
    return layer && g_messageLayerAccess.getTarget && g_messageLayerAccess.getTarget(layer, out) && out->pixels;
}

// The attributes of a character op appended now.
MessageOpAttr CurrentCharAttr(bool twoByte) {
    // The style is copied into each op, so a later change of size or colour affects only
    // characters appended after it.
    const MessageOutput& m = *g_text.messageOutput;
    MessageOpAttr a;
    a.size = m.size;
    a.height = m.height;
    int32_t delay = std::max(m.charDelay, 0);  // a negative speed prints at once
    // One-byte characters take half the delay, rounded down: 51 ms becomes 25 ms.
    a.delay = twoByte ? delay : delay / 2;
    a.colour = m.colour;
    a.colour2 = m.colour2;
    a.gradient = m.gradient;
    a.orientation = m.orientation;
    a.bold = m.bold;
    return a;
}

// The caller must have checked that opCount is below MESSAGE_MAX_ENTRIES, because the entry after
// the new op is written too. That terminating entry lets ApplyLineBreakRules read the attributes
// at i + 1 even for the last op.
void PushOp(char op, const MessageOpAttr& attr) {
    MessageOutput& m = *g_text.messageOutput;
    m.ops[m.opCount] = op;
    m.attrs[m.opCount] = attr;
    ++m.opCount;
    m.ops[m.opCount] = '\0';
    m.attrs[m.opCount] = MessageOpAttr{};
}

int32_t DrawChar(const char* ch, const MessageOpAttr& a, const GlyphTarget& target) {
    const MessageOutput& m = *g_text.messageOutput;
    // Anti-aliasing and the cell flag come from the output at drawing time, not from the op, so
    // changing them also affects text already queued. The caller adds the returned advance to the
    // pen.
    return DrawTextGlyph(ch, a.colour, a.colour2, a.gradient, a.orientation, a.size, a.height, a.bold, m.antiAlias, 0,
                         m.penX, m.lineY, m.cellFlag, target);
}

// Copies the character at the text position (1 or 2 bytes) into a terminated buffer.
void CopyChar(char out[3], int32_t pos, int32_t length) {
    const MessageOutput& m = *g_text.messageOutput;
    out[0] = m.text[pos];
    out[1] = length == 2 ? m.text[pos + 1] : '\0';
    out[2] = '\0';
}

void ClearLayerPixels(const GlyphTarget& t) {
    // Clears row by row, so bytes between the row's pixels and the stride stay untouched. Zero in
    // all four channels is fully transparent.
    for (int32_t y = 0; y < t.height; ++y) std::memset(t.pixels + static_cast<size_t>(y) * t.stride, 0, static_cast<size_t>(t.width) * 4);
}

}  // namespace

// Returns 1 when the allocation fails, otherwise 0. An existing output is rebuilt at the same
// address, so pointers to it and to its buffers stay valid while their contents start afresh.
int CreateMessageOutput() {
    if (!g_text.messageOutput) {
        g_text.messageOutput.reset(new (std::nothrow) MessageOutput);
        if (!g_text.messageOutput) return 1;
    } else {
        g_text.messageOutput->~MessageOutput();
        new (g_text.messageOutput.get()) MessageOutput;  // in place: the output is too big for the stack
    }
    g_text.msgSkipFlag = 0;
    g_text.msgCharTimer = 0;
    ClearMessageOutput();
    return 0;
}

// Does nothing unless clearRequest is set. It empties the text and ops but keeps the pen, layer
// and settings, so the next message continues where the last one stopped.
void ClearMessageOutput() {
    MessageOutput& m = *g_text.messageOutput;
    if (!m.clearRequest) return;
    m.clearRequest = 0;
    m.textLength = m.opCount = m.textPos = m.opPos = 0;
    m.restartTimer = 1;
    std::memset(m.text, 0, sizeof m.text);
    std::memset(m.ops, 0, sizeof m.ops);
    std::fill(std::begin(m.attrs), std::end(m.attrs), MessageOpAttr{});
}

// One typing pass for a task. The flag behind messagePrinting stays 1 while ops remain and drops
// to 0 once the message is finished.
int UpdateMessageOutput(uint8_t* messagePrinting) {
    if (!messagePrinting || *messagePrinting == 0 || !g_text.messageOutput) return 0;
    MessageOutput& m = *g_text.messageOutput;
    // In mode 0 EndMessage has already set the clear request, so the queued message is dropped
    // here without being typed.
    if (m.mode != 1) {
        ClearMessageOutput();
        *messagePrinting = 0;
        return 0;
    }
    // Ends a wait by stepping past its op. Restarting the timer keeps the time spent waiting from
    // counting towards the next character's delay.
    auto release = [&m] {
        m.restartTimer = 1;
        m.waiting = 0;
        ++m.opPos;
    };
    // Checked before typing, so that a held skip key passes a standing wait, or cancels the
    // delays, within this same pass.
    if (AnyKeyHeld(g_text.msgSkipKeys)) {
        if (m.waiting) release();
        else g_text.msgSkipFlag = 1;
    }
    PrintMessageChars();
    // Checked again because typing may just have reached a wait. An advance key pressed in
    // mid-text sets the skip flag, and the rest up to the next wait appears on the following pass.
    if (m.opCount > 0 && (AnyKeyDown(g_text.msgAdvanceKeys) || AnyKeyHeld(g_text.msgSkipKeys))) {
        if (m.waiting) release();
        else if (m.opPos < m.opCount) g_text.msgSkipFlag = 1;
    }
    if (m.opPos < m.opCount) return 0;
    if (m.opPos > 0) m.clearRequest = 1;
    ClearMessageOutput();
    *messagePrinting = 0;
    return 0;
}

// Returns -1 while the character at opPos must still wait, 0 when it may be drawn. The first
// character of a message and skipped text have no delay.
int IsCharDelayPending() {
    const MessageOutput& m = *g_text.messageOutput;
    if (g_text.msgSkipFlag || m.textPos == 0) return 0;
    // Unsigned subtraction stays correct when the millisecond counter wraps. With a delay of 100
    // and 250 ms elapsed, two characters pass, and the 50 ms left over count towards the third.
    uint32_t elapsed = PlatformTimeMs() - g_text.msgCharTimer;
    uint32_t delay = static_cast<uint32_t>(std::max(m.attrs[m.opPos].delay, 0));
    if (delay > elapsed) return -1;
    // Whole delays, not "now": a late pass prints several characters and the speed holds.
    g_text.msgCharTimer += delay;
    return 0;
}

// Decides where the character at opPos goes. 0 tells the caller to draw it at the pen, which may
// have moved to a new line; -1 means it was drawn here or the page is full, and the caller must
// only step to the next op.
int ApplyLineBreakRules(ObjectNode* layer) {
    MessageOutput& m = *g_text.messageOutput;
    GlyphTarget target;
    LayerTarget(layer, &target);
    const int64_t W = target.width, H = target.height;
    const int32_t i = m.opPos;
    const MessageOpAttr& a = m.attrs[i];
    const int64_t s = a.size;
    const int64_t nextHeight = m.attrs[i + 1].height;  // i + 1 <= MESSAGE_MAX_ENTRIES: the terminating entry
    // Moving the text position to the end leaves the remaining character ops without text, so
    // PrintMessageChars steps over them undrawn.
    auto pageFull = [&m] {
        m.textPos = m.textLength;
        return -1;
    };
    auto newLine = [&]() {
        m.penX = 0;
        m.lineY = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(m.lineY) + a.height, INT32_MIN, INT32_MAX));
        return m.lineY + nextHeight + 2 >= H ? pageFull() : 0;
    };
    // For a layer 480 high and a next height of 24, the page is full from lineY 454 on.
    if (m.lineY + nextHeight + 2 >= H) return pageFull();
    const bool twoByte = m.ops[i] == MSG_OP_CHAR2 && m.textPos + 2 <= m.textLength;
    const uint16_t code = twoByte ? CodeOf(m.text + m.textPos) : 0;
    const int64_t x = m.penX;
    // For a width of 640 and size 24, this breaks from x 614, the check below from 590 and the
    // bracket check from 542.
    if (x + s + 2 >= W) return newLine();
    if (x + 2 * s + 2 >= W) {
        // A closing bracket, comma, full stop or small kana is drawn in the last place instead of
        // opening the next line.
        if (twoByte && IsNoLineStartChar(code)) {
            char ch[3];
            CopyChar(ch, m.textPos, 2);
            m.penX += DrawChar(ch, a, target);
            m.textPos += 2;
            MarkLayerDirty(layer);
            return -1;
        }
        return newLine();
    }
    if (x + 4 * s + 2 >= W && twoByte) {
        // Keeps the pair ！？ together near the line end by drawing both characters now, with the
        // first one's attributes. Both the op and the following four bytes are checked, since the
        // second character must be present in the queue.
        if (code == CodeOf(SjisText("！")) && i + 1 < m.opCount && m.ops[i + 1] == MSG_OP_CHAR2 && m.textPos + 4 <= m.textLength &&
            CodeOf(m.text + m.textPos + 2) == CodeOf(SjisText("？"))) {
            char ch[3];
            CopyChar(ch, m.textPos, 2);
            m.penX += DrawChar(ch, a, target);
            MarkLayerDirty(layer);
            CopyChar(ch, m.textPos + 2, 2);
            m.penX += DrawChar(ch, a, target);
            MarkLayerDirty(layer);
            m.textPos += 4;
            ++m.opPos;  // the caller steps past the second op
            return -1;
        }
        if (IsNoLineEndChar(code)) return newLine();
    }
    return 0;
}

// Runs ops until one has to wait. An early return leaves opPos on the same op, so the next pass
// tries it again; a break inside the switch counts the op as done.
void PrintMessageChars() {
    MessageOutput& m = *g_text.messageOutput;
    if (!m.layer) return;
    bool marking = false;
    while (m.opPos < m.opCount) {
        // Timing starts when typing resumes, not when the text was queued.
        if (m.restartTimer) {
            m.restartTimer = 0;
            g_text.msgCharTimer = PlatformTimeMs();
        }
        const char op = m.ops[m.opPos];
        switch (op) {
            case MSG_OP_CHAR1:
            case MSG_OP_CHAR2: {
                if (IsCharDelayPending()) return;
                marking = true;
                const int32_t length = op == MSG_OP_CHAR2 ? 2 : 1;
                // After a page overflow the text position stands at the end: such an op has
                // no text left, and nothing past the text is read or drawn.
                if (m.textPos + length > m.textLength) break;
                // On -1 the rules have already moved the text position themselves, so moving it
                // here as well would lose characters.
                if (ApplyLineBreakRules(m.layer) == 0) {
                    GlyphTarget target;
                    LayerTarget(m.layer, &target);
                    char ch[3];
                    CopyChar(ch, m.textPos, length);
                    m.penX += DrawChar(ch, m.attrs[m.opPos], target);
                    m.textPos += length;
                }
                break;
            }
            case MSG_OP_WAIT:
                m.waiting = 1;
                // Skipping reaches no further than the next wait; text after it is typed at normal
                // speed again.
                g_text.msgSkipFlag = 0;
                return;
            case MSG_OP_END: break;
            case MSG_OP_CLEAR_PAGE:
            case MSG_OP_CLEAR_PAGE_LOWER: {
                GlyphTarget target;
                if (LayerTarget(m.layer, &target)) ClearLayerPixels(target);
                m.penX = 0;
                m.lineY = 0;
                // Once set, this stays set for the rest of the pass, so each later op marks the
                // layer dirty as well.
                marking = true;
                break;
            }
            case MSG_OP_NEW_LINE:
            case MSG_OP_NEW_LINE_LOWER:
                m.penX = 0;
                // The line moves by the height stored in the op, which is why new-line ops are
                // appended with recordSize true.
                m.lineY = static_cast<int32_t>(
                    std::clamp<int64_t>(static_cast<int64_t>(m.lineY) + m.attrs[m.opPos].height, INT32_MIN, INT32_MAX));
                break;
            default:
                ReportError(ERR_MESSAGE_BAD_OP, 1);
                return;
        }
        ++m.opPos;
        if (marking) MarkLayerDirty(m.layer);
    }
    g_text.msgSkipFlag = 0;
}

// Appends the bytes unchanged, with one op per character: one ASCII letter and one two-byte
// character add three bytes and two ops. When there is no room, nothing is added and -1 is
// returned.
int AppendMessageText(const char* bytes, size_t length) {
    MessageOutput& m = *g_text.messageOutput;
    // Every character takes one op, so room for the bytes is room for the ops as well, unless
    // control ops have filled the op buffer beyond the text.
    if (static_cast<int64_t>(m.textLength) + static_cast<int64_t>(length) >= MESSAGE_MAX_ENTRIES ||
        static_cast<int64_t>(m.opCount) + static_cast<int64_t>(length) >= MESSAGE_MAX_ENTRIES) {
        ReportScriptError(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    std::memcpy(m.text + m.textLength, bytes, length);
    size_t pos = 0;
    while (pos < length) {
        // A lead byte at the very end has no trail byte and counts as a one-byte character.
        bool two = IsSjisLeadByte(static_cast<uint8_t>(bytes[pos])) && pos + 1 < length;
        PushOp(two ? MSG_OP_CHAR2 : MSG_OP_CHAR1, CurrentCharAttr(two));
        pos += two ? 2 : 1;
    }
    m.textLength += static_cast<int32_t>(length);
    m.text[m.textLength] = '\0';
    return 0;
}

// Like AppendMessageText, but with a length limit of its own and with unprintable bytes replaced.
// Both checks come before the first write, so a refused value leaves the queue unchanged.
int AppendMessageValueText(const char* text, size_t length) {
    MessageOutput& m = *g_text.messageOutput;
    if (static_cast<int64_t>(m.textLength) + static_cast<int64_t>(length) >= MESSAGE_MAX_ENTRIES - 1 ||
        static_cast<int64_t>(m.opCount) + static_cast<int64_t>(length) >= MESSAGE_MAX_ENTRIES - 1) {
        ReportScriptError(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    if (length > static_cast<size_t>(MESSAGE_VALUE_MAX)) {
        ReportScriptError(ERR_MESSAGE_VALUE_TOO_LONG, 1);
        return -1;
    }
    size_t pos = 0;
    while (pos < length) {
        uint8_t c = static_cast<uint8_t>(text[pos]);
        if (IsSjisLeadByte(c) && pos + 1 < length) {
            m.text[m.textLength++] = text[pos];
            m.text[m.textLength++] = text[pos + 1];
            PushOp(MSG_OP_CHAR2, CurrentCharAttr(true));
            pos += 2;
        } else {
            // Any single byte outside 0x20 to 0x7E becomes a space, including tabs, line feeds and
            // a lead byte without its trail byte.
            m.text[m.textLength++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : ' ';
            PushOp(MSG_OP_CHAR1, CurrentCharAttr(false));
            pos += 1;
        }
    }
    m.text[m.textLength] = '\0';
    return 0;
}

// recordSize stores the current size and height in the op; otherwise it keeps the default
// attributes.
int AppendMessageControlOp(char op, bool recordSize) {
    MessageOutput& m = *g_text.messageOutput;
    if (m.opCount >= MESSAGE_MAX_ENTRIES) {
        ReportScriptError(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    MessageOpAttr a;
    if (recordSize) {
        a.size = m.size;
        a.height = m.height;
    }
    PushOp(op, a);
    return 0;
}

// Returns -1 both on success and when there is no room; the printing flag is set only when the ops
// went in.
int EndMessage(uint8_t* messagePrinting) {
    MessageOutput& m = *g_text.messageOutput;
    // The end ops go in together or not at all.
    int32_t needed = 1;
    // With a wait and a new line requested, three ops are needed, counting the end op.
    if (m.mode != 0) needed += (m.waitAtEnd != 0) + (m.newlineAtEnd != 0) + (m.clearAtEnd != 0);
    if (m.opCount + needed > MESSAGE_MAX_ENTRIES) {
        ReportScriptError(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    if (m.mode != 0) {
        // The wait goes first, so the finished text stays in view until a key is pressed, and only
        // then does the line or page change.
        if (m.waitAtEnd) AppendMessageControlOp(MSG_OP_WAIT, false);
        if (m.newlineAtEnd) AppendMessageControlOp(MSG_OP_NEW_LINE, true);
        if (m.clearAtEnd) AppendMessageControlOp(MSG_OP_CLEAR_PAGE, false);
    } else {
        m.clearRequest = 1;
    }
    AppendMessageControlOp(MSG_OP_END, false);
    if (messagePrinting) *messagePrinting = 1;
    return -1;
}

// The node is not owned. It must be passed to ForgetMessageLayer before it is freed, and the pen
// keeps its position when the layer changes.
void SetMessageLayer(ObjectNode* node) { g_text.messageOutput->layer = node; }
void ForgetMessageLayer(ObjectNode* node) {
    // Without a layer PrintMessageChars returns at once, so queued ops stay until another layer is
    // set.
    if (g_text.messageOutput && g_text.messageOutput->layer == node) g_text.messageOutput->layer = nullptr;
}

const char* GetMessageTextBuffer() { return g_text.messageOutput->text; }
const char* GetMessageOpsBuffer() { return g_text.messageOutput->ops; }

// Replaces the bytes but not textLength or the ops, so typing still follows the old counts. Longer
// input is cut at MESSAGE_MAX_ENTRIES.
void StoreMessageTextBuffer(const char* text) {
    MessageOutput& m = *g_text.messageOutput;
    size_t n = text ? strnlen(text, MESSAGE_MAX_ENTRIES) : 0;
    if (n) std::memcpy(m.text, text, n);  // no buffer at all stores an empty one
    m.text[n] = '\0';
}

// Leaves opCount as it is. With five ops queued and three stored, entry 3 holds the terminator and
// becomes an end op, while entry 4 keeps its old op if that is a known one.
void StoreMessageOpsBuffer(const char* ops) {
    MessageOutput& m = *g_text.messageOutput;
    size_t n = ops ? strnlen(ops, MESSAGE_MAX_ENTRIES) : 0;
    if (n) std::memcpy(m.ops, ops, n);
    m.ops[n] = '\0';
    // Within the op count every entry must be an op the output knows; the terminator of a
    // shorter text included.
    for (int32_t k = 0; k < m.opCount; ++k)
        if (!IsKnownOp(m.ops[k])) m.ops[k] = MSG_OP_END;
}
