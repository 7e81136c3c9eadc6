// The message commands: appending literal text and printed values, ending a message, the
// output's settings and query; and what the one message output needs of the layer tree and the
// compositor, which the engine shell hands it.
#include "text/message_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/engine_state.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "image/layers/compositor.h"
#include "image/layers/layer.h"
#include "script/dispatch.h"
#include "script/expression.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

// Message settings argument ids.
enum : int {
    MS_LAYER = 0, MS_MODE = 1, MS_ADVANCE_FIRST = 2, MS_SKIP_FIRST = 6, MS_DELAY = 10, MS_NEW_LINE = 11,
    MS_CLEAR_PAGE = 12, MS_NEW_LINE_LOWER = 13, MS_CLEAR_PAGE_LOWER = 14, MS_WAIT = 15, MS_RESET = 16,
    MS_NEWLINE_AT_END = 17, MS_CLEAR_AT_END = 18, MS_WAIT_AT_END = 19,
};
constexpr int MESSAGE_QUERY_RESULT = 8;

int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

void UpdateTaskMessage(ScriptTask* task) {
    if (task) UpdateMessageOutput(&task->messagePrinting);
}

// Makes node the message target, moving the layer's target flag with it.
void RetargetMessageLayer(ObjectNode* node) {
    if (Layer* old = NodeLayer(g_text.messageOutput->layer)) old->messageTarget = 0;
    SetMessageLayer(node);
    if (Layer* now = NodeLayer(node)) now->messageTarget = 1;
}

// A freed node that held the target flag: the output forgets it when it was the target. The flag
// lives in the Layer, which other nodes may share; when one of those goes, the target keeps its
// flag, so that its own deletion is still heard.
void ForgetFreedTarget(ObjectNode* node) {
    ForgetMessageLayer(node);
    if (Layer* target = g_text.messageOutput ? NodeLayer(g_text.messageOutput->layer) : nullptr) target->messageTarget = 1;
}

bool ValueIsOne(const CommandCall& call, int id) { return call.Present(id) && call.Int(id) == 1; }

}  // namespace

void AdvanceTaskMessage(ScriptTask* task) { UpdateTaskMessage(task); }
void ForgetFreedMessageTarget(ObjectNode* node) { ForgetFreedTarget(node); }

int32_t CmdMessageAppendText(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MESSAGE_APPEND_TEXT)) return -1;
    const ArgDescriptor* d = call.Raw(0);
    if (!d) return 0;
    // The text is the argument's compiled bytes as they stand: nothing is evaluated.
    const uint8_t* bytes = ExpressionBytes(*d);
    if (!bytes) return -1;
    return AppendMessageText(reinterpret_cast<const char*>(bytes), d->length) == 0 ? 0 : -1;
}

int32_t CmdMessagePrintValue(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MESSAGE_PRINT_VALUE)) return -1;
    const ArgDescriptor* d = call.Raw(0);
    if (!d) return 0;
    if (!ValidEvalKind(d->kind)) {
        ReportScriptError(ERR_SCRIPT_DAMAGED, 1);
        return -1;
    }
    const uint8_t* p = ExpressionBytes(*d);
    if (!p) return -1;
    std::string text;
    ExprResult found;
    switch (d->kind) {
        case 1: text = std::to_string(INT_EXPR_EVALUATORS[1](p, d->length, &found)); break;
        case 2: {
            const double v = NUM_EXPR_EVALUATORS[2](p, d->length, &found);
            const int n = std::snprintf(nullptr, 0, "%f", v);
            if (n > 0) {
                text.resize(static_cast<size_t>(n) + 1);
                std::snprintf(text.data(), text.size(), "%f", v);
                text.resize(static_cast<size_t>(n));
            }
            break;
        }
        case 3: STR_EXPR_EVALUATORS[3](&text, p, d->length, &found); break;
        default: break;  // a text computed with real arithmetic prints nothing
    }
    if (FatalEvaluation(found)) return -1;
    return AppendMessageValueText(text.data(), text.size()) == 0 ? 0 : -1;
}

int32_t CmdMessageEnd(CommandCall& call) {
    int n = 0;
    const ArgDescriptor* descs = CurrentDescriptors(&n);
    ScriptTask* task = CurrentTask();
    if (task) {
        // Without arguments there is no descriptor of this instruction to keep.
        task->messageEndWords[0] = n > 0 ? DescriptorWord0(descs[0]) : 0;
        task->messageEndWords[1] = n > 0 ? descs[0].length : 0;
    }
    return EndMessage(task ? &task->messagePrinting : nullptr);
}

int32_t CmdMessageSettings(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MESSAGE_SETTINGS)) return -1;
    MessageOutput& m = *g_text.messageOutput;
    if (call.Present(MS_LAYER)) {
        char path[OBJECT_PATH_SIZE];
        if (NormalizeObjectPath(path, call.Text(MS_LAYER), TreeCurrentPath(TREE_LAYERS), 0) < 0) return -1;
        ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0);
        if (!node || !NodeLayer(node)) {
            ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(CMD_MESSAGE_SETTINGS), path);
            return -1;
        }
        RetargetMessageLayer(node);
    }
    if (call.Present(MS_MODE)) m.mode = static_cast<uint8_t>(call.Int(MS_MODE));
    for (int k = 0; k < MSG_KEY_SLOTS; ++k) {
        if (call.Present(MS_ADVANCE_FIRST + k)) {
            const int32_t code = Low32(call.Int(MS_ADVANCE_FIRST + k));
            g_text.msgAdvanceKeys[k] = code == 0 ? MSG_KEY_NONE : code;
        }
        if (call.Present(MS_SKIP_FIRST + k)) {
            const int32_t code = Low32(call.Int(MS_SKIP_FIRST + k));
            g_text.msgSkipKeys[k] = code == 0 ? MSG_KEY_NONE : code;
        }
    }
    if (call.Present(MS_DELAY))
        m.charDelay = static_cast<int32_t>(std::clamp<int64_t>(call.Int(MS_DELAY), 0, MESSAGE_DELAY_MAX));
    if (ValueIsOne(call, MS_WAIT)) {
        if (AppendMessageControlOp(MSG_OP_WAIT, true) != 0) return -1;
        // The wait takes effect at once: the rest of the command waits for a later call.
        if (m.mode != 0) return -1;
    }
    static const struct {
        int id;
        char op;
    } CONTROL_OPS[] = {{MS_NEW_LINE, MSG_OP_NEW_LINE},
                       {MS_CLEAR_PAGE, MSG_OP_CLEAR_PAGE},
                       {MS_NEW_LINE_LOWER, MSG_OP_NEW_LINE_LOWER},
                       {MS_CLEAR_PAGE_LOWER, MSG_OP_CLEAR_PAGE_LOWER}};
    for (const auto& c : CONTROL_OPS)
        if (ValueIsOne(call, c.id) && AppendMessageControlOp(c.op, true) != 0) return -1;
    if (ValueIsOne(call, MS_RESET)) {
        m.clearRequest = 1;
        ClearMessageOutput();
    }
    if (call.Present(MS_NEWLINE_AT_END)) m.newlineAtEnd = Low32(call.Int(MS_NEWLINE_AT_END));
    if (call.Present(MS_CLEAR_AT_END)) m.clearAtEnd = Low32(call.Int(MS_CLEAR_AT_END));
    if (call.Present(MS_WAIT_AT_END)) m.waitAtEnd = Low32(call.Int(MS_WAIT_AT_END));
    return 0;
}

int32_t CmdMessageQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_MESSAGE_QUERY)) return -1;
    const MessageOutput& m = *g_text.messageOutput;
    const int64_t values[] = {0, m.mode, m.penX, m.lineY, m.waiting, m.newlineAtEnd, m.clearAtEnd, m.waitAtEnd};
    for (int id = 1; id <= 7; ++id) {
        if (!call.Present(id)) continue;
        return call.StoreInt(MESSAGE_QUERY_RESULT, values[id]) == 0 ? 0 : -1;
    }
    return 0;
}

bool MessageLayerPixels(ObjectNode* node, GlyphTarget* out) {
    Layer* layer = NodeLayer(node);
    if (!layer || !layer->pixels || layer->width <= 0 || layer->height <= 0) return false;
    *out = GlyphTarget{layer->pixels, layer->width, layer->height, static_cast<size_t>(layer->width) * 4, nullptr};
    // The output asks for the pixels only to write text into them or to clear them; either way
    // the picture now carries alpha.
    layer->hasAlpha = 1;
    return true;
}

void MarkMessageLayerDirty(ObjectNode* node) { MarkDirty(node); }

void RegisterMessageCommands() {
    RegisterCommandHandler(CMD_FONT_SETTINGS, CmdFontSettings);
    RegisterCommandHandler(CMD_FONT_QUERY, CmdFontQuery);
    RegisterCommandHandler(CMD_MESSAGE_END, CmdMessageEnd);
    RegisterCommandHandler(CMD_MESSAGE_SETTINGS, CmdMessageSettings);
    RegisterCommandHandler(CMD_MESSAGE_QUERY, CmdMessageQuery);
    RegisterCommandHandler(CMD_MESSAGE_APPEND_TEXT, CmdMessageAppendText);
    RegisterCommandHandler(CMD_MESSAGE_PRINT_VALUE, CmdMessagePrintValue);
}
