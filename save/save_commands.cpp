// SAVE, LOAD and the release of pending records, over script variables and layers.
#include "save/save_commands.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "image/layers/compositor.h"
#include "image/decoders/image_load.h"
#include "image/layers/layer.h"
#include "platform/text_codec.h"
#include "save/save_file.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/variables.h"

// Every text a string element can hold saves and loads back.
static_assert(SAVE_STRING_MAX >= STRING_VALUE_MAX);

namespace {

const char* ArgName(int code, int id) { return CommandArgName(code, id); }

// The data number of argument 1, checked here too in case a command list lets others through.
bool DataNumberArg(const CommandCall& call, int code, int64_t* n) {
    *n = call.Int(1);
    if (*n >= 1 && *n <= SAVE_DATA_NUMBER_COUNT) return true;
    ReportScriptErrorFmt(ERR_ARG_RANGE, 1, CommandName(code), ArgName(code, 1), *n, 1, SAVE_DATA_NUMBER_COUNT);
    return false;
}

// The save file named by argument 0; false after 102150 or 102160.
bool FileNameArg(const CommandCall& call, int code, std::string* fileName) {
    const int32_t rc = MakeSaveFileName(call.Text(0), fileName);
    if (rc == 0) return true;
    ReportScriptErrorFmt(rc, 1, CommandName(code), call.Text(0));
    return false;
}

// The leaf layer named by arguments 3 and 4; false after a report.
bool LayerArg(const CommandCall& call, int code, ObjectNode** node, char* path) {
    std::string name = call.Text(3);
    if (call.Present(4)) {
        char number[24];
        std::snprintf(number, sizeof number, ".%lld", static_cast<long long>(call.Int(4)));
        name.append(number);
    }
    if (NormalizeObjectPath(path, name.c_str(), TreeCurrentPath(TREE_LAYERS), 0) < 0) return false;
    *node = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0);
    if (*node && NodeLayer(*node)) return true;
    ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(code), path);
    return false;
}

int DeclarationCommandOf(uint8_t type) {
    return type == VAR_TYPE_INT ? CMD_DECLARE_INT : type == VAR_TYPE_REAL ? CMD_DECLARE_FLOAT
                                                                                 : CMD_DECLARE_STRING;
}

// Reports why a record could not be built; always -1.
int32_t ReportSaveFailure(int32_t rc) {
    if (rc == SAVE_OUT_OF_MEMORY) {
        ShowMessageF("", "%s", SjisText("メモリ不足です."));
    } else if (rc == ERR_SAVE_BYTE_COUNT) {
        ReportScriptError(ERR_SAVE_BYTE_COUNT, 1);
    } else {
        ReportScriptErrorFmt(ERR_STORED_DATA_DAMAGED, 1, CommandName(CMD_SAVE));
    }
    return -1;
}

// The save file and data number a LOAD reads, for its reports.
struct LoadSource {
    std::string fileName;  // as the script named it, Shift-JIS
    int64_t dataNumber = 0;
    std::string savePath;  // where the file is (native), for the player's box
};

// A damaged entry ends the load, not the game: nothing of it has been restored and the file is
// left as it is. The code goes to the report (counted, on standard error, with the script's
// place), and the player is told in a box every time, naming the file and the data number.
int32_t ReportLoadDamage(const LoadSource& source) {
    ReportScriptErrorFmtWithoutDialog(ERR_SAVE_DAMAGED, 0, CommandName(CMD_SAVE_LOAD), source.fileName,
                                      source.dataNumber);
    ShowMessageF("",
                 SjisText("※不正セーブファイルの可能性※\n\n[%s]\nデータ番号 %d\n\n"
                          "このセーブデータは壊れているため、読み込みを中断しました。\n"
                          "何も読み込んでいません。ゲームはこのまま続きます。\n\n(エラー %d)"),
                 Utf8ToCp932(source.savePath.empty() ? source.fileName : source.savePath), source.dataNumber,
                 ERR_SAVE_DAMAGED);
    return -1;
}

// Reports why a load stopped; always -1. Damage of the entry is told without ending the game;
// the codes of a record that does not fit its target are reported as they are, and end it.
int32_t ReportLoadFailure(int32_t rc, const LoadSource& source, uint8_t targetType = 0) {
    switch (rc) {
        case SAVE_SILENT:
            break;
        case SAVE_CORRUPT_STRING:
        case SAVE_UNCOMPRESS_FAILED:
        case ERR_SAVE_DAMAGED:
            return ReportLoadDamage(source);
        case SAVE_OUT_OF_MEMORY:
            ShowMessageF("", "%s", SjisText("[Load]メモリ不足エラーです。"));
            break;
        case ERR_SAVE_TYPE:
            ReportScriptErrorFmt(ERR_SAVE_TYPE, 1, CommandName(CMD_SAVE_LOAD), CommandName(DeclarationCommandOf(targetType)));
            break;
        default:
            ReportScriptError(rc, 1);
            break;
    }
    return -1;
}

void ApplyToVariable(int32_t number, const SaveVariableBody& parsed, bool whole, int32_t element) {
    VariableRecord* rec = FindVariable(number);
    if (!rec) return;
    SaveVariableSink sink;
    sink.storeInt = [rec](int32_t i, int64_t v) {
        if (size_t(i) < rec->ints.size()) rec->ints[size_t(i)] = v;
    };
    sink.storeReal = [rec](int32_t i, double v) {
        if (size_t(i) < rec->reals.size()) rec->reals[size_t(i)] = v;
    };
    sink.storeString = [number](int32_t i, std::string_view v) { SetStringElement(number, i, v.data(), v.size()); };
    ApplyVariableBody(parsed, SaveTargetOfVariable(number), whole, element, sink);
}

// LOAD of a group record, already judged whole: its members are restored in order, each whole
// into the variable its number names, from the body the judgement kept. The first member that
// does not fit ends the load, and what was restored before it stays. A member whose variable
// this game no longer declares, or has not given a type yet, or whose number lies past the
// variable table (a save of an older version of the game) ends it without a report, and the
// game goes on; a member that does not fit its variable otherwise ends the run with its code.
int32_t LoadGroup(LoadedRecord& record, const LoadSource& source) {
    for (size_t i = 0; i < record.members.size(); ++i) {
        const SaveGroupMember& member = record.members[i];
        std::vector<uint8_t>& body = record.memberBodies[i];
        // A body past what the judgement keeps is inflated again here; it was judged whole.
        if (body.empty()) {
            const int32_t rc = UncompressSaveData(member.stored, member.header.unpackedSize, &body);
            if (rc != SAVE_OK) return ReportLoadFailure(rc, source);
        }
        if (RestoreVariable(member.header.variable, true, body, 0, source.fileName, source.dataNumber) != 0) return -1;
        std::vector<uint8_t>().swap(body);
    }
    // A group restore ends the task's turn for this pass.
    return -1;
}

}  // namespace

SaveVariableSource SaveSourceOfVariable(int32_t number) {
    SaveVariableSource s;
    s.number = number;
    const VariableRecord* rec = FindVariable(number);
    if (!rec) {
        s.type = VAR_TYPE_NONE;
        return s;
    }
    s.type = rec->type;
    s.dimCount = rec->dimCount;
    std::memcpy(s.sizes, rec->sizes, sizeof s.sizes);
    s.count = rec->count;
    s.readInt = [number](int32_t i) { return ReadIntElement(number, i); };
    s.readReal = [number](int32_t i) { return ReadFloatElement(number, i); };
    s.readString = [number, rec](int32_t i) -> std::string_view {
        // User variables are read as stored, so that every byte of a text survives.
        if (number >= FIRST_USER_VARIABLE)
            return i >= 0 && size_t(i) < rec->strings.size() ? std::string_view(rec->strings[size_t(i)]) : std::string_view();
        const char* text = ReadStringElement(number, i);
        return text ? std::string_view(text) : std::string_view();
    };
    return s;
}

SaveVariableTarget SaveTargetOfVariable(int32_t number) {
    SaveVariableTarget t;
    const VariableRecord* rec = FindVariable(number);
    if (!rec) return t;
    t.type = rec->type;
    t.dimCount = rec->dimCount;
    std::memcpy(t.sizes, rec->sizes, sizeof t.sizes);
    t.count = rec->count;
    return t;
}

int32_t RestoreVariable(int32_t number, bool whole, std::span<const uint8_t> body, int32_t element,
                        const std::string& fileName, int64_t dataNumber) {
    SaveVariableBody parsed;
    const SaveVariableTarget target = SaveTargetOfVariable(number);
    const int32_t rc = CheckVariableBody(body, target, whole, &parsed);
    if (rc != SAVE_OK) return ReportLoadFailure(rc, LoadSource{fileName, dataNumber, std::string()}, target.type);
    ApplyToVariable(number, parsed, whole, element);
    return 0;
}

int32_t RestoreLayerImage(ObjectNode* node, const char* path, ImageBuffer&& image) {
    if (!node || image.Empty()) return -1;
    ObjectNode* fresh = CreateObjectNode(TreeRoot(TREE_LAYERS), path, 0, 1);
    if (!fresh) return -1;
    Layer* layer = CreateLayerPayload(fresh);
    if (!layer) {
        FreeLayerNode(fresh);
        return -1;
    }
    layer->width = image.width;
    layer->height = image.height;
    std::free(layer->pixels);
    layer->pixels = image.pixels;
    image.pixels = nullptr;
    image.width = image.height = 0;
    // Only now that the new layer is whole does the old one go. Both are leaves: the old area
    // and the new one are marked in the groups above them, whatever else changed this frame.
    MarkDirty(node);
    FreeLayerNode(node);
    MarkDirty(fresh);
    return 0;
}

int32_t CmdSave(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SAVE)) return -1;
    const char* command = CommandName(CMD_SAVE);
    ObjectNode* layerNode = nullptr;
    char layerPath[OBJECT_PATH_SIZE] = {};
    if (call.Present(3) && !LayerArg(call, CMD_SAVE, &layerNode, layerPath)) return -1;
    const int32_t variable = call.Variable(2);
    const int32_t element = call.Element(2);
    const bool whole = call.BareReference(2);
    std::string fileName;
    if (call.Present(0) && !FileNameArg(call, CMD_SAVE, &fileName)) return -1;

    if (call.Present(1)) {
        int64_t n;
        if (!DataNumberArg(call, CMD_SAVE, &n)) return -1;
        std::vector<uint8_t>& buffer = g_saveRecords[n - 1];
        if (!buffer.empty()) {
            ReportScriptErrorFmt(ERR_SAVE_PENDING, 1, command, ArgName(CMD_SAVE, 1), n);
            return -1;
        }
        bool family = false;
        for (int id = 5; id <= 16; ++id) family |= call.Present(id);
        int32_t rc = SAVE_OK;
        if (family) {
            const uint8_t type = (call.Present(13) || call.Present(14) || call.Present(15) || call.Present(16)) ? VAR_TYPE_STRING
                                 : (call.Present(9) || call.Present(10) || call.Present(11) || call.Present(12)) ? VAR_TYPE_REAL
                                                                                                          : VAR_TYPE_INT;
            const uint8_t group = (call.Present(8) || call.Present(12) || call.Present(16))   ? 4
                                  : (call.Present(7) || call.Present(11) || call.Present(15)) ? 3
                                  : (call.Present(6) || call.Present(10) || call.Present(14)) ? 2
                                                                                        : 1;
            std::vector<SaveVariableSource> sources;
            for (int32_t v = 0; v < VariableCount(); ++v) {
                const VariableRecord* rec = FindVariable(v);
                if (rec && rec->group == group && rec->type == type) sources.push_back(SaveSourceOfVariable(v));
            }
            rc = AppendGroupRecord(buffer, sources);
        } else if (layerNode) {
            const Layer* layer = NodeLayer(layerNode);
            rc = AppendImageRecord(buffer, layer->pixels, layer->width, layer->height);
        } else if (variable >= 0) {
            rc = AppendVariableRecord(buffer, SaveSourceOfVariable(variable), whole, element);
        }
        if (rc != SAVE_OK) return ReportSaveFailure(rc);
    }

    if (!call.Present(0)) return 0;
    SaveFileTarget target;
    SaveWriteResult result;
    result.code = FindSaveFile(fileName, true, &target);
    result.err = target.err;
    if (result.code == SAVE_OK) result = WriteSaveFile(target.folder.path, g_saveRecords);
    switch (result.code) {
        case SAVE_OK:
            FreeSaveRecordBuffers(-1);
            // The damaged old file is kept aside and the new one is written: the player is told,
            // and the game goes on.
            if (result.damage == SAVE_BAD_DATA_NUMBER)
                ShowMessageF("", SjisText("( DNO = %d ) 不正なDNO番号を検出しました。"), result.dataNumber);
            else if (result.damage == ERR_SAVE_DAMAGED)
                ReportScriptErrorFmt(ERR_SAVE_DAMAGED, 0, command, fileName, result.dataNumber);
            else if (result.damage != SAVE_OK)
                ReportScriptError(result.damage, 0);
            return 0;
        case ERR_SAVE_CREATE: {
            const char* text = ErrnoText(result.err);
            ReportScriptErrorFmt(ERR_SAVE_CREATE, 1, command, fileName, result.err, text);
            return -1;
        }
        case SAVE_OUT_OF_MEMORY:
            ReportScriptError(ERR_NO_MEMORY, 1);
            return -1;
        case ERR_SAVE_OUTSIDE:
            ReportScriptErrorFmt(ERR_SAVE_OUTSIDE, 1, command, fileName);
            return -1;
        default:
            ReportScriptError(result.code, 1);
            return -1;
    }
}

int32_t CmdFreeSaveBuffers(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SAVE_FREE)) return -1;
    FreeSaveRecordBuffers(-1);
    return 0;
}

int32_t CmdLoad(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_SAVE_LOAD)) return -1;
    const char* command = CommandName(CMD_SAVE_LOAD);
    ObjectNode* layerNode = nullptr;
    char layerPath[OBJECT_PATH_SIZE] = {};
    if (call.Present(3) && !LayerArg(call, CMD_SAVE_LOAD, &layerNode, layerPath)) return -1;
    std::string fileName;
    if (!FileNameArg(call, CMD_SAVE_LOAD, &fileName)) return -1;
    const int32_t variable = call.Variable(2);
    const int32_t element = call.Element(2);
    const bool whole = call.BareReference(2);
    int64_t n;
    if (!DataNumberArg(call, CMD_SAVE_LOAD, &n)) return -1;

    SaveFileTarget target;
    int32_t rc = FindSaveFile(fileName, false, &target);
    const std::string savePath = target.nativePath;
    const LoadSource source{fileName, n, savePath};
    SaveEntry entry;
    if (rc == SAVE_OK) rc = ReadSaveEntryFromFile(target.folder.path, static_cast<int>(n), &entry);
    switch (rc) {
        case SAVE_OK:
            break;
        case ERR_SAVE_OUTSIDE:
            ReportScriptErrorFmt(ERR_SAVE_OUTSIDE, 1, command, fileName);
            return -1;
        case ERR_SAVE_OPEN:
            ReportScriptErrorFmt(ERR_SAVE_OPEN, 1, command, ArgName(CMD_SAVE_LOAD, 0), fileName);
            return -1;
        case ERR_SAVE_NO_ENTRY:
            ReportScriptErrorFmt(ERR_SAVE_NO_ENTRY, 1, command, ArgName(CMD_SAVE_LOAD, 1));
            return 0;
        default:
            return ReportLoadFailure(rc, source);
    }

    // The whole entry is judged before anything of it is restored: every stream inflates whole,
    // every body holds together, every member of a group too. What the judgement inflated is what
    // is restored: no record is inflated twice (only a group's members past the bodies the
    // judgement keeps are inflated again).
    LoadedRecord record;
    rc = JudgeSaveRecord(entry.header, entry.stored, layerNode != nullptr, &record);
    if (rc == ERR_FILE_NO_MEMORY) {
        ReportErrorFmt(ERR_FILE_NO_MEMORY, 1, Utf8ToCp932(savePath));
        return -1;
    }
    if (rc != SAVE_OK) return ReportLoadFailure(rc, source);

    if (entry.header.kind == SAVE_KIND_GROUP) return LoadGroup(record, source);
    if (layerNode) {
        if (entry.header.kind == SAVE_KIND_VARIABLE) return ReportLoadFailure(ERR_SAVE_VARIABLE_TO_IMAGE, source);
        if (RestoreLayerImage(layerNode, layerPath, std::move(record.image)) != 0) return -1;
        ResetFrameClock();
        return 0;
    }
    if (entry.header.kind == SAVE_KIND_IMAGE) return ReportLoadFailure(ERR_SAVE_IMAGE_TO_VARIABLE, source);
    return RestoreVariable(variable, whole, record.body, element, fileName, n);
}

void RegisterSaveCommands() {
    RegisterCommandHandler(CMD_SAVE_LOAD, CmdLoad);
    RegisterCommandHandler(CMD_SAVE, CmdSave);
    RegisterCommandHandler(CMD_SAVE_FREE, CmdFreeSaveBuffers);
}
