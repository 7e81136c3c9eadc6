// Numbered error reports. Every subsystem reports failures as six-digit codes; the text comes
// from the built-in table or the loaded error texts. Texts are never used as printf formats:
// the reporters substitute their typed arguments into the text's placeholders themselves,
// bounded to the report buffer, so a loaded or damaged text cannot read or write memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t ERROR_REPORT_SIZE = 1024;
constexpr size_t ERROR_TEXT_TABLE_MAX = 256;

// One argument of a formatted report: an integer, a real or a Shift-JIS text.
struct ErrorArg {
    enum Kind : uint8_t { INT, REAL, TEXT } kind;
    int64_t i = 0;
    double d = 0;
    const char* s = nullptr;
    ErrorArg(int v) : kind(INT), i(v) {}
    ErrorArg(unsigned v) : kind(INT), i(v) {}
    ErrorArg(long v) : kind(INT), i(v) {}
    ErrorArg(unsigned long v) : kind(INT), i(static_cast<int64_t>(v)) {}
    ErrorArg(long long v) : kind(INT), i(v) {}
    ErrorArg(unsigned long long v) : kind(INT), i(static_cast<int64_t>(v)) {}
    ErrorArg(double v) : kind(REAL), d(v) {}
    ErrorArg(const char* v) : kind(TEXT), s(v) {}
    ErrorArg(char* v) : kind(TEXT), s(v) {}
    ErrorArg(const std::string& v) : kind(TEXT), s(v.c_str()) {}
};

struct ErrorTextEntry {
    int32_t code;
    std::string text;  // Shift-JIS
};

// What the error reporter keeps between reports; ResetErrorReportState returns it to the state
// of a fresh run.
struct ErrorReportState {
    // The texts loaded from the compiled error-text file, in file order (at most 256).
    std::vector<ErrorTextEntry> errorTextTable;
    // The final text of the last report, its script location, and whether the dialog was shown.
    char errorReport[ERROR_REPORT_SIZE] = {};
    std::string errorLocationFile;
    int32_t errorLocationLine = 1;
    std::atomic<uint8_t> errorDialogShown{0};
    // How many coded reports this run made, fatal or not: a start-up that stops after one has
    // failed, even where the report itself does not end the program.
    std::atomic<uint32_t> errorReportCount{0};
};
extern ErrorReportState g_errorState;
void ResetErrorReportState();

// What the other folders use of the reporter's state.
// How many coded reports this run has made so far.
inline uint32_t ErrorReportCount() { return g_errorState.errorReportCount.load(); }
// The script location of the last report (empty file and line 1 before any).
struct ErrorLocation {
    std::string file;
    int32_t line = 1;
};
inline ErrorLocation LastErrorLocation() { return {g_errorState.errorLocationFile, g_errorState.errorLocationLine}; }
// Puts a location back, for a dialog shown later about an earlier report.
inline void SetLastErrorLocation(const ErrorLocation& where) {
    g_errorState.errorLocationFile = where.file;
    g_errorState.errorLocationLine = where.line;
}
// Replaces the texts loaded from the compiled error-text file (empty: none loaded).
inline void SetErrorTextTable(std::vector<ErrorTextEntry> table) { g_errorState.errorTextTable = std::move(table); }
extern const char* g_errorDialogTitle;

// What error reports ask of the subsystems above the foundation. The engine shell fills every
// entry at start-up; a test of the foundation alone may leave an entry null, and each entry says
// what null means.
struct ErrorReportCallouts {
    // Where the running script stands, for the location header of script reports; false when no
    // task is current or no file names are loaded (null: no location).
    bool (*scriptLocation)(std::string* fileName, int32_t* line);
    // Shows the one error dialog of a run, title and text in Shift-JIS (null: nothing is shown;
    // the report still reaches standard error).
    void (*errorDialog)(const char* title, const char* text);
    // Shows a system-modal warning box without a code, title and text in Shift-JIS (null:
    // nothing is shown).
    void (*messageBox)(const char* title, const char* text);
};
extern ErrorReportCallouts g_errorReportCallouts;

// The text of a code: the built-in texts win, then the loaded table, then the fallback text.
const char* LookupErrorText(int32_t code);

// Substitutes args into text's printf-style placeholders (%d %i %u %x %X %c %s %f %g %e %%,
// with flags, width, precision and length letters), writing at most capacity bytes including
// the terminator and never splitting a double-byte character. A placeholder with no argument
// left, or of a kind that does not fit, is written as it stands.
size_t FormatErrorText(char* out, size_t capacity, const char* text, const ErrorArg* args, size_t argCount);

void ReportErrorArgs(int32_t code, uint8_t quit, bool withLocation, const ErrorArg* args, size_t argCount);

inline void ReportError(int32_t code, uint8_t quit) { ReportErrorArgs(code, quit, false, nullptr, 0); }
// The same report (counted, on standard error) without the dialog: for a stop whose reason
// another program has already shown the user in its own words.
void ReportErrorWithoutDialog(int32_t code, uint8_t quit);
inline void ReportScriptError(int32_t code, uint8_t quit) { ReportErrorArgs(code, quit, true, nullptr, 0); }
// The same report (counted, on standard error, with the location when withLocation) without the
// error dialog: for a failure that does not end the program and that its caller shows in a box
// of its own, so that it is shown every time, not only as the run's first report.
void ReportErrorArgsWithoutDialog(int32_t code, uint8_t quit, bool withLocation, const ErrorArg* args,
                                  size_t argCount);

template <class... A>
void ReportErrorFmt(int32_t code, uint8_t quit, const A&... args) {
    const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
    ReportErrorArgs(code, quit, false, list, sizeof...(A));
}
template <class... A>
void ReportScriptErrorFmt(int32_t code, uint8_t quit, const A&... args) {
    const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
    ReportErrorArgs(code, quit, true, list, sizeof...(A));
}

template <class... A>
void ReportScriptErrorFmtWithoutDialog(int32_t code, uint8_t quit, const A&... args) {
    const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
    ReportErrorArgsWithoutDialog(code, quit, true, list, sizeof...(A));
}

// A system-modal warning box without a code (title and text in Shift-JIS, already formatted
// by the caller; at most 1024 bytes are shown).
template <class... A>
void ShowMessageF(const char* title, const char* format, const A&... args) {
    const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
    char text[ERROR_REPORT_SIZE];
    FormatErrorText(text, sizeof text, format, list, sizeof...(A));
    if (g_errorReportCallouts.messageBox) g_errorReportCallouts.messageBox(title, text);
}

// Progress and failure traces: discarded, as in a release build.
template <class... A>
inline void DebugTrace(const char*, const char*, const A&...) {}
