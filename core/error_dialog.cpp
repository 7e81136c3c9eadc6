// The error dialog and the warning boxes, shown through the platform's message box. Reports
// made on other threads (the sound thread holds the engine lock while it works) are queued and
// shown by the main loop, so no thread opens a modal box while it holds a lock.
#include "core/error_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/engine_state.h"
#include "core/app_window.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "base/sjis.h"
#include "platform/message_box.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/text_codec.h"
#include "core/input.h"

namespace {

struct QueuedBox {
    bool errorDialog;
    std::string title, text, file;
    int32_t line;
};

std::thread::id boxThread;
std::mutex queueLock;
std::deque<QueuedBox> queuedBoxes;

struct EditorForm {
    const char* file;
    const char* format;  // " %s" pieces: P path, L line, Q quote, in the order they appear
    const char* order;
};

// One argument form per known editor. The forms are those of the editors' Windows builds;
// a few common editors of this system are added with their own line switch.
const EditorForm EDITOR_FORMS[] = {
    {"apsaly.exe", " /j%d %s", "LP"},
    {"EmEditor.exe", " %c%s%c /l %d", "QPQL"},
    {"Ginnie.exe", " %c%s%c /r%d", "QPQL"},
    {"GinnieFE.exe", " %c%s%c /r%d", "QPQL"},
    {"Jcref.exe", " %c%s%c /r%d", "QPQL"},
    {"JmEdit2.exe", " %c%s%c/%d", "QPQL"},
    {"K2Editor.exe", " %s /j%d", "PL"},
    {"MIW.exe", " %c%s+%d%c", "QPLQ"},
    {"oseditor2.exe", " /j%d %s", "LP"},
    {"otbedit.exe", " %s /r%d", "PL"},
    {"QXW32.exe", " -J%d %c%s%c", "LQPQ"},
    {"tepa.exe", " /j%d %c%s%c", "LQPQ"},
    {"TeraPad.exe", " /jl=%d %s", "LP"},
    {"whinny.exe", " %c%s/%d%c", "QPLQ"},
    {"WZEDITOR.exe", " %s /j%d", "PL"},
    {"sakura.exe", " %c%s%c -Y=%d", "QPQL"},
    {"hidemaru.exe", " /j%d %c%s%c", "LQPQ"},
    {"vi", " +%d %c%s%c", "LQPQ"},
    {"vim", " +%d %c%s%c", "LQPQ"},
    {"nvim", " +%d %c%s%c", "LQPQ"},
    {"nano", " +%d %c%s%c", "LQPQ"},
    {"emacs", " +%d %c%s%c", "LQPQ"},
    {"gedit", " +%d %c%s%c", "LQPQ"},
};

// Splits an argument text into words; a double quote groups spaces into one word and is
// itself dropped, so the forms above keep a path with spaces whole.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') { quoted = !quoted; any = true; continue; }
        if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
            continue;
        }
        word += c;
        any = true;
    }
    if (any) words.push_back(word);
    return words;
}

std::vector<std::string> SplitCommand(const char* text) { return text ? SplitArguments(text) : std::vector<std::string>{}; }

// Fills one editor form. The path may hold spaces and '%': it is inserted as a value, never
// read as a format.
std::string FillForm(const EditorForm& form, const std::string& path, int32_t line) {
    std::string out;
    const char* f = form.format;
    const char* order = form.order;
    for (; *f; ++f) {
        if (*f != '%') { out += *f; continue; }
        ++f;
        char kind = *order ? *order++ : 'P';
        if (kind == 'P') out += path;
        else if (kind == 'L') out += std::to_string(line);
        else out += '"';
    }
    return out;
}

void ShowQueuedBox(const QueuedBox& box) {
    if (box.errorDialog) {
        // The location of the report that opened the dialog, not of any later report.
        const ErrorLocation saved = LastErrorLocation();
        SetLastErrorLocation({box.file, box.line});
        ShowErrorDialogNow(box.title.c_str(), box.text.c_str());
        SetLastErrorLocation(saved);
    } else {
        PlatformWindow owner = g_gameWindows.list[0] ? g_gameWindows.list[0]->handle : 0;
        PlatformShowMessageBox(owner, box.title.c_str(), box.text.c_str(), nullptr, 0, PLATFORM_BOX_WARNING);
    }
}

}  // namespace

void ShowErrorDialog(const char* title, const char* text) {
    if (std::this_thread::get_id() != boxThread) {
        std::lock_guard<std::mutex> guard(queueLock);
        const ErrorLocation where = LastErrorLocation();
        queuedBoxes.push_back({true, title, text, where.file, where.line});
        return;
    }
    ShowErrorDialogNow(title, text);
}

void ShowWarningBox(const char* title, const char* text) {
    QueuedBox box{false, title ? title : "", text ? text : "", "", 1};
    if (std::this_thread::get_id() != boxThread) {
        std::lock_guard<std::mutex> guard(queueLock);
        queuedBoxes.push_back(std::move(box));
        return;
    }
    ShowQueuedBox(box);
}

std::vector<std::string> FindScriptEditor() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        std::vector<std::string> words = SplitCommand(std::getenv(name));
        if (!words.empty() && !PlatformFindProgram(words[0]).empty()) return words;
    }
    if (!PlatformFindProgram("xdg-open").empty()) return {"xdg-open"};
    return {};
}

std::vector<std::string> BuildEditorCommand(const std::vector<std::string>& editor, const std::string& scriptPath,
                                            int32_t line) {
    if (editor.empty()) return {};
    std::string program = editor[0];
    size_t slash = program.find_last_of('/');
    std::string fileName = slash == std::string::npos ? program : program.substr(slash + 1);
    std::string arguments = " \"";  // any other editor: the path alone
    arguments.append(scriptPath).append("\"");
    for (const EditorForm& form : EDITOR_FORMS)
        if (CompareNamesNoCase(fileName.c_str(), form.file) == 0) {
            arguments = FillForm(form, scriptPath, line);
            break;
        }
    std::vector<std::string> argv = editor;
    // A form whose path is not quoted still gets the path as one argument.
    std::vector<std::string> words = SplitArguments(arguments);
    for (std::string& w : words) argv.push_back(std::move(w));
    return argv;
}

bool LaunchScriptEditor(const std::string& scriptFile, int32_t line) {
    std::string relative = Cp932ToUtf8(scriptFile);
    for (char& c : relative)
        if (c == '\\') c = '/';
    std::string path = std::string(GamePathsView().gameFolder) + relative;
    std::vector<std::string> editor = FindScriptEditor();
    if (editor.empty()) return false;
    const int pid = PlatformStartProgram(BuildEditorCommand(editor, path, line));
    PlatformLeaveProgram(pid);
    return pid > 0;
}

void ShowErrorDialogNow(const char* title, const char* text) {
    ForceCursorVisible();
    PlatformWindow owner = g_gameWindows.list[0] ? g_gameWindows.list[0]->handle : 0;
    const ErrorLocation where = LastErrorLocation();
    bool canEdit = EngineRunView().debugMode && !where.file.empty();
    const PlatformButton withEdit[] = {
        {ERROR_DIALOG_EDIT, SjisText("編集(&E)"), true},
        {ERROR_DIALOG_CLOSE, SjisText("終了(&X)"), false},
    };
    const PlatformButton closeOnly[] = {{ERROR_DIALOG_CLOSE, SjisText("終了(&X)"), true}};
    for (;;) {
        int32_t answer = canEdit ? PlatformShowMessageBox(owner, title, text, withEdit, 2, PLATFORM_BOX_ERROR)
                                 : PlatformShowMessageBox(owner, title, text, closeOnly, 1, PLATFORM_BOX_ERROR);
        if (answer != ERROR_DIALOG_EDIT) return;
        // The dialog stays open after the editor starts. Without a screen there is nobody to
        // press the close button, so a headless run takes one answer only.
        LaunchScriptEditor(where.file, where.line);
        if (PlatformBackend() != PLATFORM_BACKEND_SDL) return;
    }
}

void InstallErrorDialog() {
    boxThread = std::this_thread::get_id();
}

void ShowQueuedErrorDialogs() {
    for (;;) {
        QueuedBox box;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            if (queuedBoxes.empty()) return;
            box = std::move(queuedBoxes.front());
            queuedBoxes.pop_front();
        }
        ShowQueuedBox(box);
    }
}
