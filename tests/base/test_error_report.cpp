// Error texts: lookup order, bounded formatting of untrusted texts, the once-per-run dialog and
// the fatal path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "platform/text_codec.h"

namespace {

// Exercises error lookup, formatting and reporting with the dialog callout replaced by a counter
// that keeps the last text. The fixture empties the shared text table and resets the dialog and
// process flags before each test, because reports leave their results in global state. Expected
// Japanese texts are UTF-8 literals, so the engine's CP932 strings are converted before they are
// compared.
int dialogCount = 0;
std::string lastDialogText;
void CountDialog(const char*, const char* text) { ++dialogCount; lastDialogText = text; }

struct ErrorReportTest : ::testing::Test {
    void SetUp() override {
        g_errorState.errorTextTable.clear();
        // The once-per-run guard is global: left set by an earlier test, it would suppress the
        // dialog expected here.
        g_errorState.errorDialogShown = 0;
        dialogCount = 0;
        g_errorReportCallouts.errorDialog = CountDialog;
        ResetProcessFlags();
    }
    void TearDown() override {
        g_errorReportCallouts.errorDialog = nullptr;
        g_errorState.errorTextTable.clear();
        ResetProcessFlags();
    }
};

std::string Utf8(const char* sjis) { return Cp932ToUtf8(sjis); }

TEST_F(ErrorReportTest, BuiltInTextWinsOverLoadedText) {
    g_errorState.errorTextTable.push_back({104060, "loaded %s"});
    // 123456 has no built-in text, so the loaded table answers; 104060 has one, so its loaded
    // entry is passed over.
    g_errorState.errorTextTable.push_back({123456, "only loaded"});
    EXPECT_EQ(Utf8(LookupErrorText(104060)), "[%s]ファイルが\n存在しません。");
    EXPECT_STREQ(LookupErrorText(123456), "only loaded");
}

TEST_F(ErrorReportTest, FirstLoadedEntryWinsAndUnknownCodeFallsBack) {
    g_errorState.errorTextTable.push_back({200001, "first"});
    g_errorState.errorTextTable.push_back({200001, "second"});
    EXPECT_STREQ(LookupErrorText(200001), "first");
    EXPECT_EQ(Utf8(LookupErrorText(999999)),
              "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。");
}

TEST_F(ErrorReportTest, FormatSubstitutesTypedArgumentsOnly) {
    struct Case {
        const char* text;
        std::vector<ErrorArg> args;
        std::string expect;
    } cases[] = {
        {"a %s b", {ErrorArg("NAME")}, "a NAME b"},
        {"%d items", {ErrorArg(42)}, "42 items"},
        {"%s %d %s", {ErrorArg("NAME"), ErrorArg(42)}, "NAME 42 %s"},  // out of arguments
        {"%n%p", {ErrorArg(1), ErrorArg(2)}, "%n%p"},                  // never honoured
        {"100%% done", {}, "100% done"},
        {"%5d|%-3s|", {ErrorArg(42), ErrorArg("a")}, "   42|a  |"},
        {"%x %.2f", {ErrorArg(255), ErrorArg(1.5)}, "ff 1.50"},
        {"%s", {ErrorArg(7)}, "%s"},  // an integer never becomes a pointer
    };
    for (const Case& c : cases) {
        char out[64];
        FormatErrorText(out, sizeof out, c.text, c.args.data(), c.args.size());
        EXPECT_EQ(std::string(out), c.expect) << c.text;
    }
}

TEST_F(ErrorReportTest, FormattingIsBoundedAndKeepsDoubleByteCharactersWhole) {
    std::string longText(5000, 'x');
    char out[16];
    const ErrorArg args[] = {ErrorArg(longText)};
    // A 16-byte buffer leaves 15 for text, and the result counts what was written, not the 5000
    // bytes supplied.
    size_t n = FormatErrorText(out, sizeof out, "%s", args, 1);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(std::strlen(out), 15u);
    // "あ" is two bytes; a buffer with room for 1.5 characters keeps only one.
    char small[4];
    // Four bytes hold one two-byte character, a spare byte and the terminator; the spare must not
    // receive a lone lead byte.
    FormatErrorText(small, sizeof small, "\x82\xA0\x82\xA0", nullptr, 0);
    EXPECT_STREQ(small, "\x82\xA0");
}

TEST_F(ErrorReportTest, DialogShownOnceAndFatalSetsQuit) {
    ReportErrorFmt(104060, 0, "a.png");
    EXPECT_EQ(dialogCount, 1);
    EXPECT_EQ(QuitRequested(), 0);
    EXPECT_EQ(Utf8(lastDialogText.c_str()), "[a.png]ファイルが\n存在しません。");
    // The second argument 1 makes the report fatal. The quit flag is set although the dialog,
    // already shown once, stays away.
    ReportError(100010, 1);
    EXPECT_EQ(dialogCount, 1);
    EXPECT_EQ(QuitRequested(), 1);
    EXPECT_EQ(FatalErrorReported(), 1);
    ReportError(100010, 0);  // a non-fatal report never cancels a quit
    EXPECT_EQ(QuitRequested(), 1);
}

TEST_F(ErrorReportTest, ScriptReportPutsLocationHeaderFirst) {
    // The %s in the file name must come out literally; read as a directive, it would swallow the
    // "b.png" argument.
    g_errorReportCallouts.scriptLocation = [](std::string* file, int32_t* line) {
        *file = "scr%s.txt";
        *line = 42;
        return true;
    };
    ReportScriptErrorFmt(104060, 0, "b.png");
    // TearDown clears the dialog callout but not this one, so it is removed here.
    g_errorReportCallouts.scriptLocation = nullptr;
    EXPECT_EQ(Utf8(g_errorState.errorReport),
              "[対象ファイル]\nscr%s.txt\n\n[場所]\n42 行目\n\n[内容]\n\n[b.png]ファイルが\n存在しません。");
    EXPECT_EQ(g_errorState.errorLocationFile, "scr%s.txt");
    EXPECT_EQ(g_errorState.errorLocationLine, 42);
}

}  // namespace
