// The message output: the one message being typed out into the message layer. The message
// commands append characters and control codes (with the attributes current at the time);
// the scheduler calls UpdateMessageOutput for each task on every script pass, which types
// the text at the set speed, applies the Japanese line-break rules, waits for the advance key
// at wait codes, lets the skip keys hurry the text, and releases the task when all is out.
#pragma once

#include "text/glyph.h"

#include <cstddef>
#include <cstdint>

struct ObjectNode;

constexpr int32_t MESSAGE_BUFFER_SIZE = 8192;
// Text and op entries that can be used: one place stays for the terminating NUL.
constexpr int32_t MESSAGE_MAX_ENTRIES = MESSAGE_BUFFER_SIZE - 1;
constexpr int32_t MSG_KEY_NONE = 1023;
constexpr int32_t MSG_KEY_SLOTS = 4;
// Longest value text the print-value command takes.
constexpr int32_t MESSAGE_VALUE_MAX = 1024;

constexpr char MSG_OP_CHAR1 = '1';
constexpr char MSG_OP_CHAR2 = '2';
constexpr char MSG_OP_WAIT = 'C';
constexpr char MSG_OP_END = 'E';
constexpr char MSG_OP_CLEAR_PAGE = 'P';
constexpr char MSG_OP_CLEAR_PAGE_LOWER = 'p';
constexpr char MSG_OP_NEW_LINE = 'R';
constexpr char MSG_OP_NEW_LINE_LOWER = 'r';

// Attributes recorded with each op.
struct MessageOpAttr {
    int32_t size = 0;
    int32_t height = 0;
    int32_t delay = 0;  // milliseconds, never negative
    int32_t colour = 0;
    int32_t colour2 = 0;
    uint8_t gradient = 0;
    uint8_t orientation = 0;
    uint8_t bold = 0;
};

struct MessageOutput {
    ObjectNode* layer = nullptr;  // the layer drawn into; null until the message settings name one
    int32_t charDelay = 0;        // ms per two-byte character; one-byte characters get half
    int32_t newlineAtEnd = 1;
    int32_t clearAtEnd = 1;
    int32_t waitAtEnd = 1;
    int32_t penX = 0;
    int32_t lineY = 0;
    uint8_t mode = 1;  // 1 types the text out; 0 discards it at the message end
    int32_t size = 20;
    int32_t height = 20;
    int32_t colour = 0xFFFFFF;
    int32_t colour2 = -1;
    uint8_t gradient = 1;
    uint8_t orientation = 0;
    uint8_t bold = 0;
    uint8_t cellFlag = 0;
    uint8_t antiAlias = 1;
    uint8_t waiting = 0;
    uint8_t clearRequest = 1;
    uint8_t restartTimer = 0;
    char text[MESSAGE_BUFFER_SIZE] = {};
    char ops[MESSAGE_BUFFER_SIZE] = {};
    MessageOpAttr attrs[MESSAGE_BUFFER_SIZE];
    int32_t textLength = 0;
    int32_t opCount = 0;
    int32_t textPos = 0;
    int32_t opPos = 0;
};

// The output itself, its keys, skip flag and character timer are in g_text (text/text_state.h).

// What the output needs of the layer it draws into and of the input state. The engine shell
// fills it at start-up with the other seams; a test or tool may leave an entry null: no picture,
// no dirty marking, no key down.
struct MessageLayerAccess {
    // The pixels of the layer at node; false when it has none.
    bool (*getTarget)(ObjectNode* node, GlyphTarget* out) = nullptr;
    // Widens the dirty rectangles over the layer.
    void (*markDirty)(ObjectNode* node) = nullptr;
    // The hold counter of a key code (1 on the frame it went down, greater while held).
    int64_t (*keyHoldFrames)(int32_t keyCode) = nullptr;
};
extern MessageLayerAccess g_messageLayerAccess;

// Creates the one output (g_text.messageOutput) with its initial values (again from the start when called again).
// Returns 0, or 1 when memory runs out.
int CreateMessageOutput();

// Empties the buffers when a clear was requested; pen, line, mode and attributes stay.
void ClearMessageOutput();

// The per-pass step for a task whose message-printing byte is *messagePrinting. Returns 0.
int UpdateMessageOutput(uint8_t* messagePrinting);

// Executes ops from the op position while the character delay allows.
void PrintMessageChars();

// -1 while the next character must wait, else 0 (the character timer then moves on by the
// character's delay).
int IsCharDelayPending();

// 0 when the caller draws the character op at the op position at the pen; -1 when it was
// already handled (drawn on the current line, or dropped because the page is full).
int ApplyLineBreakRules(ObjectNode* layer);

// Appending, for the message commands. Each returns 0, or -1 after a fatal report when the
// text or the ops would not fit (102000) or a value is too long (102030); nothing is
// appended then.
int AppendMessageText(const char* bytes, size_t length);       // literal text, as compiled
int AppendMessageValueText(const char* text, size_t length);   // a value printed as text
int AppendMessageControlOp(char op, bool recordSize);          // "C", "R", "P", "r", "p", "E"
// The end of a message: the end ops by mode, then "E"; sets *messagePrinting. Returns -1 (the
// task's turn ends), also after a report.
int EndMessage(uint8_t* messagePrinting);

// Names the layer to draw into (null for none), and forgets a layer node that is freed.
void SetMessageLayer(ObjectNode* node);
void ForgetMessageLayer(ObjectNode* node);

// The text and op buffers as the system variables read and overwrite them. A store copies at
// most the buffer (always terminated) and leaves lengths and positions alone; a store into
// the ops keeps only op codes of the table within the op count (anything else becomes the
// no-op "E"), so a script cannot make the output run an unknown code.
const char* GetMessageTextBuffer();
const char* GetMessageOpsBuffer();
void StoreMessageTextBuffer(const char* text);
void StoreMessageOpsBuffer(const char* ops);
