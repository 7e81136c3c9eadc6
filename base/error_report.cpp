// Error reporting: text lookup, bounded formatting, the once-per-run dialog, the fatal path and
// the one-line copy of every report on standard error.
#include "base/error_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/engine_state.h"
#include "base/sjis.h"
#include "platform/text_codec.h"

ErrorReportState g_errorState;

void ResetErrorReportState() {
    g_errorState.errorTextTable.clear();
    g_errorState.errorReport[0] = '\0';
    g_errorState.errorLocationFile.clear();
    g_errorState.errorLocationLine = 1;
    g_errorState.errorDialogShown = 0;
    g_errorState.errorReportCount = 0;
}
const char* g_errorDialogTitle = "QUAVEN Debug Info.";
ErrorReportCallouts g_errorReportCallouts;

namespace {

const char LICENSE_NOTICE[] =
    "■ライセンスについて\n\n"
    "This engine uses the following open-source libraries.\n\n"
    "Ogg Vorbis (libogg, libvorbis, libvorbisfile)\n"
    "Copyright (c) 2002-2020 Xiph.org Foundation\n"
    "Redistribution and use in source and binary forms, with or without modification, are "
    "permitted provided that the copyright notice, this list of conditions and the following "
    "disclaimer are retained. THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND "
    "CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR IMPLIED WARRANTIES ARE DISCLAIMED.\n\n"
    "libpng\n"
    "Copyright (c) 1995-2024 The PNG Reference Library Authors.\n"
    "Distributed under the PNG Reference Library License version 2.\n\n"
    "zlib\n"
    "Copyright (C) 1995-2024 Jean-loup Gailly and Mark Adler.\n"
    "This software is provided 'as-is', without any express or implied warranty.\n\n"
    "libjpeg\n"
    "This software is based in part on the work of the Independent JPEG Group.";

struct BuiltInText {
    int32_t code;
    const char* utf8;
};

// These cover what can fail before the compiled error texts are loaded; they always win.
const BuiltInText BUILT_IN_TEXTS[] = {
    {100000, LICENSE_NOTICE},
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    // A save file or save folder that is a link leading out of where saves live.
    {102180, "[%s]\nファイル[%s]は\nセーブフォルダの外を指しているため使えません。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    // Developer mode's exchange and the locks of a start fail before any text is loaded.
    {111010, "スクリプトコンパイラから受け取ったプロジェクトフォルダ\n[%s]\nは使えません。"},
    {111020, "[%s]は\n他のユーザーのものか、他のユーザーが書き込めるため\n使えません。"},
    {111030, "他のゲームのスクリプトコンパイラが %d 秒たっても\n終わらないため、起動を中止します。"},
    // The second text says why: whose it is, or who may write it or what a link leads to.
    {111040, "ロック[%s]は\n%s\n使えません。"},
    // The engine's own: failures of a run's set-up and of the outputs a run was asked to write.
    {901060, "[エラー]\n\nスレッドが起動できませんでした。"},
    {901070, "[%s]ファイルを\n書き込めませんでした。\n\n%s"},
    {901080, "[エラー]\n\n画面に接続できませんでした。\n\n%s"},
    {901090, "[エラー]\n\n実行ファイルが壊れているため起動できません。"},
    {901100, "[エラー]\n\n起動を中止しました。"},
    {901110, "[エラー]\n\nロックファイルかその置き場所\n[%s]\nが作れないため、起動を中止します。"},
    {901120, "[エラー]\n\nゲーム[%s]の別の起動が %d 秒たっても\n終わらないため、起動を中止します。"},
    // Start-up stops that a box alone used to tell: the box's text, now with a code.
    {901150, "ウィンドウが生成できませんでした。"},
    {901160, "[エラー]\n\nスクリプトに開始ラベル[SYSTEM_START]がありません。"},
    {901170, "[エラー]\n\nGPU描画を開始できませんでした。"},
    {901180, "[エラー]\n\nスクリプトコンパイラが起動を中止しました。"},
    {901190, "パックファイルの調査に失敗しました。\n\n[%s]"},
    // A save file's record that is not what the engine wrote (a load stops; a save sets the file aside).
    {901200, "[%s]\nセーブファイル[%s]のデータ番号 %d のデータが壊れています。"},
};

const char FALLBACK_TEXT[] =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

const char LOCATION_HEADER[] = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Serialises whole reports so that two threads reporting at once build their texts one after
// the other and only one of them opens the dialog.
std::mutex reportLock;

// Appends bytes to a bounded buffer without splitting a double-byte character.
struct BoundedOut {
    char* out;
    size_t capacity;
    size_t len = 0;
    bool full = false;
    void Put(const char* s, size_t n) {
        if (full || capacity == 0) return;
        size_t i = 0;
        while (i < n) {
            size_t step = (IsSjisLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < n) ? 2 : 1;
            if (len + step >= capacity) { full = true; break; }
            std::memcpy(out + len, s + i, step);
            len += step;
            i += step;
        }
        out[len] = '\0';
    }
};

}  // namespace

const char* LookupErrorText(int32_t code) {
    for (const BuiltInText& t : BUILT_IN_TEXTS)
        if (t.code == code) return SjisText(t.utf8);
    for (const ErrorTextEntry& e : g_errorState.errorTextTable)
        if (e.code == code) return e.text.c_str();
    return SjisText(FALLBACK_TEXT);
}

size_t FormatErrorText(char* out, size_t capacity, const char* text, const ErrorArg* args, size_t argCount) {
    BoundedOut o{out, capacity};
    if (capacity) out[0] = '\0';
    size_t next = 0;
    size_t i = 0;
    while (text[i] != '\0' && !o.full) {
        if (text[i] != '%') {
            size_t step = SjisCharLength(text + i);
            o.Put(text + i, step);
            i += step;
            continue;
        }
        if (text[i + 1] == '%') { o.Put("%", 1); i += 2; continue; }
        // Parse one placeholder into a pattern we rebuild ourselves, so nothing from the text
        // reaches snprintf but flags and numbers we have checked.
        size_t start = i++;
        char flags[8];
        size_t nf = 0;
        while (std::strchr("-+ #0", text[i]) && text[i] != '\0' && nf < sizeof flags - 1) flags[nf++] = text[i++];
        flags[nf] = '\0';
        int width = -1, precision = -1;
        if (text[i] >= '0' && text[i] <= '9') {
            width = 0;
            while (text[i] >= '0' && text[i] <= '9') { width = width * 10 + (text[i] - '0'); if (width > 512) width = 512; ++i; }
        }
        if (text[i] == '.') {
            ++i;
            precision = 0;
            while (text[i] >= '0' && text[i] <= '9') { precision = precision * 10 + (text[i] - '0'); if (precision > 512) precision = 512; ++i; }
        }
        while (text[i] == 'l' || text[i] == 'h' || text[i] == 'I' || text[i] == '6' || text[i] == '4' || text[i] == 'z') ++i;
        char conv = text[i];
        bool known = conv != '\0' && std::strchr("diuxXcsfgeEG", conv) != nullptr;
        const ErrorArg* arg = next < argCount ? &args[next] : nullptr;
        bool fits = known && arg &&
                    ((std::strchr("diuxXc", conv) && arg->kind != ErrorArg::TEXT) ||
                     (std::strchr("fgeEG", conv) && arg->kind != ErrorArg::TEXT) ||
                     (conv == 's' && arg->kind == ErrorArg::TEXT));
        if (!fits) {  // written as it stands
            size_t end = conv != '\0' ? i + 1 : i;
            o.Put(text + start, end - start);
            i = end;
            if (known && arg) ++next;
            continue;
        }
        ++next;
        ++i;
        char pattern[48];
        char piece[600];
        char wp[24] = "";  // width and precision, rebuilt from the numbers parsed above
        if (width >= 0 && precision >= 0) std::snprintf(wp, sizeof wp, "%d.%d", width, precision);
        else if (width >= 0) std::snprintf(wp, sizeof wp, "%d", width);
        else if (precision >= 0) std::snprintf(wp, sizeof wp, ".%d", precision);
        if (conv == 's') {
            const char* s = arg->s ? arg->s : "(null)";
            if (width < 0 && precision < 0) { o.Put(s, std::strlen(s)); continue; }
            std::snprintf(pattern, sizeof pattern, "%%%s%ss", flags, wp);
            std::string bounded(s, strnlen(s, ERROR_REPORT_SIZE));
            std::snprintf(piece, sizeof piece, pattern, bounded.c_str());
        } else if (conv == 'c') {
            char c = static_cast<char>(arg->kind == ErrorArg::REAL ? static_cast<int64_t>(arg->d) : arg->i);
            piece[0] = c;
            piece[1] = '\0';
            if (c == '\0') continue;
        } else if (std::strchr("fgeEG", conv)) {
            double v = arg->kind == ErrorArg::REAL ? arg->d : static_cast<double>(arg->i);
            std::snprintf(pattern, sizeof pattern, "%%%s%s%c", flags, wp, conv);
            std::snprintf(piece, sizeof piece, pattern, v);
        } else {
            int64_t v = arg->kind == ErrorArg::REAL ? static_cast<int64_t>(arg->d) : arg->i;
            // Texts expect 32-bit values: keep that width for d/u/x.
            const char* fmt = conv == 'd' || conv == 'i' ? PRId32 : conv == 'u' ? PRIu32 : conv == 'x' ? PRIx32 : PRIX32;
            std::snprintf(pattern, sizeof pattern, "%%%s%s%s", flags, wp, fmt);
            std::snprintf(piece, sizeof piece, pattern, static_cast<int32_t>(v));
        }
        o.Put(piece, std::strlen(piece));
    }
    return o.len;
}

namespace {

void ReportCode(int32_t code, uint8_t quit, bool withLocation, const ErrorArg* args, size_t argCount, bool dialog) {
    std::unique_lock<std::mutex> guard(reportLock);
    g_errorState.errorLocationFile.clear();
    g_errorState.errorLocationLine = 1;
    std::string file;
    int32_t line = 1;
    size_t used = 0;
    if (withLocation && g_errorReportCallouts.scriptLocation && g_errorReportCallouts.scriptLocation(&file, &line)) {
        // The header goes in front of the formatted text, so a '%' in a file name stays literal.
        const ErrorArg headerArgs[] = {ErrorArg(file), ErrorArg(line)};
        used = FormatErrorText(g_errorState.errorReport, sizeof g_errorState.errorReport, SjisText(LOCATION_HEADER), headerArgs, 2);
        g_errorState.errorLocationFile = file;
        g_errorState.errorLocationLine = line;
    }
    g_errorState.errorReportCount.fetch_add(1);
    if (quit) {
        SetQuitRequested();
        g_process.fatalErrorReported.store(1);
    }
    FormatErrorText(g_errorState.errorReport + used, sizeof g_errorState.errorReport - used, LookupErrorText(code), args, argCount);

    // One line on standard error for outside checks: the code, then the text in UTF-8.
    std::string utf8 = Cp932ToUtf8(g_errorState.errorReport);
    for (char& c : utf8)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%06d %s\n", code, utf8.c_str());
    std::fflush(stderr);

    if (!dialog || g_errorState.errorDialogShown.exchange(1) || !g_errorReportCallouts.errorDialog) return;
    // The dialog blocks only the reporting thread; later reports on other threads stay silent.
    std::string shown = g_errorState.errorReport;
    guard.unlock();
    g_errorReportCallouts.errorDialog(g_errorDialogTitle, shown.c_str());
}

}  // namespace

void ReportErrorArgs(int32_t code, uint8_t quit, bool withLocation, const ErrorArg* args, size_t argCount) {
    ReportCode(code, quit, withLocation, args, argCount, true);
}

void ReportErrorWithoutDialog(int32_t code, uint8_t quit) { ReportCode(code, quit, false, nullptr, 0, false); }

void ReportErrorArgsWithoutDialog(int32_t code, uint8_t quit, bool withLocation, const ErrorArg* args,
                                  size_t argCount) {
    ReportCode(code, quit, withLocation, args, argCount, false);
}
