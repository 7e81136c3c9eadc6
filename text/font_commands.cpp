// The font commands: setting a font slot's face and style, and reading the message attributes,
// the installed fonts and the measurements of a character.
#include <cstring>
#include <iterator>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "script/dispatch.h"
#include "script/project_files.h"
#include "script/variables.h"
#include "text/font_attributes.h"
#include "text/font_slots.h"
#include "text/glyph.h"
#include "text/message_commands.h"
#include "text/message_output.h"
#include "text/text_state.h"

namespace {

// Font settings argument ids.
enum : int { FS_SLOT = 0, FS_FONT = 1, FS_FACE = 2, FS_ANTI_ALIAS = 3, FS_FIRST_ATTRIBUTE = 4 };
// Ids 4 to 11 in order.
constexpr FontAttribute FS_ATTRIBUTES[] = {FONT_ATTR_COLOUR,   FONT_ATTR_COLOUR2,   FONT_ATTR_GRADIENT,
                                           FONT_ATTR_ORIENTATION, FONT_ATTR_CELL_FLAG, FONT_ATTR_SIZE,
                                           FONT_ATTR_HEIGHT,   FONT_ATTR_BOLD};

// Font query argument ids.
enum : int {
    FQ_FONT = 0, FQ_FACE_NAME = 1, FQ_ANTI_ALIAS = 2, FQ_BOLD = 10, FQ_FONT_COUNT = 11, FQ_SPARE = 12,
    FQ_NOT_JAPANESE = 13, FQ_ADVANCE = 14, FQ_GLYPH_HEIGHT = 15, FQ_CHARACTER = 17, FQ_RESULT = 18,
};

const char* ArgName(int code, int id) { return CommandArgName(code, id); }

// A 1-based font number of argument id: true when it names an installed font, else reported.
bool CheckFontNumber(int code, int id, int64_t n) {
    if (n < 1) {
        ReportScriptErrorFmt(ERR_ARG_MIN, 1, CommandName(code), ArgName(code, id), n, 1);
        return false;
    }
    if (n > GetFontCount()) {
        ReportScriptErrorFmt(ERR_FONT_NUMBER_MISSING, 1, CommandName(code), ArgName(code, id), n, GetFontCount());
        return false;
    }
    return true;
}

// The message output and any later text draw with slot 0 whatever way a font command ends.
struct SlotZeroOnExit {
    ~SlotZeroOnExit() { SetFontSlot(0); }
};

// Measures the character of the query's character argument with the message attributes in
// the current slot; 0 for both without a character.
void MeasureQueryCharacter(const CommandCall& call, int32_t* advance, int32_t* glyphHeight) {
    *advance = *glyphHeight = 0;
    if (!call.Present(FQ_CHARACTER)) return;
    const char* text = call.Text(FQ_CHARACTER);
    if (!text[0]) return;
    char ch[3] = {text[0], SjisCharLength(text) == 2 ? text[1] : '\0', '\0'};
    const MessageOutput& m = *g_text.messageOutput;
    RasterizeGlyph(ch, m.size, m.height, m.bold, m.antiAlias, advance, glyphHeight);
}

int32_t StoreQueryNumber(const CommandCall& call, int64_t value) { return call.StoreInt(FQ_RESULT, value) == 0 ? 0 : -1; }

}  // namespace

int32_t CmdFontSettings(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FONT_SETTINGS)) return -1;
    SlotZeroOnExit restore;
    if (call.Present(FS_SLOT)) {
        const int64_t slot = call.Int(FS_SLOT);
        if (slot < 0 || slot >= FONT_SLOT_COUNT) {
            ReportScriptErrorFmt(ERR_ARG_RANGE, 1, CommandName(CMD_FONT_SETTINGS), ArgName(CMD_FONT_SETTINGS, FS_SLOT),
                                 slot, 0, FONT_SLOT_COUNT - 1);
            return -1;
        }
        SetFontSlot(static_cast<int32_t>(slot));
    }
    if (call.Present(FS_FONT)) {
        const int64_t n = call.Int(FS_FONT);
        if (!CheckFontNumber(CMD_FONT_SETTINGS, FS_FONT, n)) return -1;
        SelectFontIndex(static_cast<int32_t>(n - 1));
    }
    if (call.Present(FS_FACE)) SelectFontByName(call.Text(FS_FACE));  // a face not installed changes nothing
    if (call.Present(FS_ANTI_ALIAS)) ApplyFontAttribute(FONT_ATTR_ANTI_ALIAS, 0, call.Int(FS_ANTI_ALIAS));
    for (int k = 0; k < static_cast<int>(std::size(FS_ATTRIBUTES)); ++k) {
        const int id = FS_FIRST_ATTRIBUTE + k;
        if (call.Present(id)) ApplyFontAttribute(FS_ATTRIBUTES[k], call.Operator(id), call.Int(id));
    }
    return 0;
}

int32_t CmdFontQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FONT_QUERY)) return -1;
    const MessageOutput& m = *g_text.messageOutput;
    // The message attributes, which slot 0 shares, in the order the query tests them.
    const int64_t attributes[] = {m.antiAlias, m.colour, m.colour2, m.gradient, m.orientation,
                                  m.cellFlag,  m.size,   m.height,  m.bold};
    for (int id = FQ_ANTI_ALIAS; id <= FQ_BOLD; ++id)
        if (call.Present(id)) return StoreQueryNumber(call, attributes[id - FQ_ANTI_ALIAS]);
    if (call.Present(FQ_FONT_COUNT) && call.Int(FQ_FONT_COUNT) == 1) return StoreQueryNumber(call, GetFontCount());
    if (call.Present(FQ_SPARE)) return StoreQueryNumber(call, 0);
    if (call.Present(FQ_ADVANCE) || call.Present(FQ_GLYPH_HEIGHT)) {
        int32_t advance, glyphHeight;
        MeasureQueryCharacter(call, &advance, &glyphHeight);
        return StoreQueryNumber(call, call.Present(FQ_ADVANCE) ? advance : glyphHeight);
    }
    const bool faceName = call.Present(FQ_FACE_NAME) && call.Int(FQ_FACE_NAME) == 1;
    const bool notJapanese = call.Present(FQ_NOT_JAPANESE) && call.Int(FQ_NOT_JAPANESE) == 1;
    if (!faceName && !notJapanese) return StoreQueryNumber(call, 0);
    const int64_t n = call.Present(FQ_FONT) ? call.Int(FQ_FONT) : static_cast<int64_t>(GetSlotFontIndex()) + 1;
    if (!CheckFontNumber(CMD_FONT_QUERY, FQ_FONT, n)) return -1;
    const int32_t index = static_cast<int32_t>(n - 1);
    if (notJapanese && !faceName) return StoreQueryNumber(call, GetFontScriptFlag(index));
    const char* name = GetFontName(index);
    if (name[0]) return call.StoreString(FQ_RESULT, name, std::strlen(name)) == 0 ? 0 : -1;
    // A face without a name: the empty text into a text variable, 0 into a number.
    const VariableRecord* rec = FindVariable(call.Variable(FQ_RESULT));
    if (rec && rec->type == VAR_TYPE_STRING) return call.StoreString(FQ_RESULT, "", 0) == 0 ? 0 : -1;
    return StoreQueryNumber(call, 0);
}
