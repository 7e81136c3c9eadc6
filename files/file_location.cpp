// First cut of the file sources: the disk below the game folder only. The pack index, the
// compiler list and the memory tables arrive with the files subsystem.
#include "files/file_location.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_report.h"
#include "core/paths.h"
#include "core/sjis.h"
#include "platform/text_codec.h"

static std::string DiskPath(const char* name) {
    std::string native = Cp932ToUtf8(name);
    for (char& c : native)
        if (c == '\\') c = '/';
    return std::string(g_gameFolder) + native;
}

int GetFileTypeFromExtension(const char* name) {
    static const struct { const char* ext; int type; } kTypes[] = {
        {".bmp", 1}, {".png", 2}, {".jpg", 3}, {".gif", 4}, {".psd", 7},
        {".qcg", 8}, {".psb", 9}, {".wav", 5}, {".ogg", 6},
    };
    for (const auto& t : kTypes)
        if (EndsWithNoCase(name, t.ext)) return t.type;
    return 0;
}

int LocateFile(FileLocation* location, const char* name, int wantType) {
    location->source = FILE_SOURCE_NONE;
    location->fileType = FILE_TYPE_NONE;
    std::FILE* f = std::fopen(DiskPath(name).c_str(), "rb");
    if (!f) return 0;
    std::fclose(f);
    location->source = FILE_SOURCE_DISK;
    if (wantType) location->fileType = static_cast<uint8_t>(GetFileTypeFromExtension(name));
    return FILE_SOURCE_DISK;
}

int ReadFileByName(FileLocation* location, const char* name, int reportMissing, int locateFirst) {
    if (locateFirst) {
        int r = LocateFile(location, name, 0);
        if (r < 1) {
            if (reportMissing) {
                if (r == 0) ReportErrorFmt(104060, 1, name);
                else if (r == -1) ReportErrorFmt(104010, 1, name);
                else if (r == -2) ReportErrorFmt(901040, 1, name);
            }
            return -1;
        }
    }
    if (location->source != FILE_SOURCE_DISK) return -2;
    std::FILE* f = std::fopen(DiskPath(name).c_str(), "rb");
    if (!f) {
        ReportErrorFmt(104010, 1, name);
        return -3;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    location->data = std::move(bytes);
    location->size = static_cast<int32_t>(location->data.size());
    return 0;
}

// First cut of resource-name resolution, enough for the disk source above: the full
// normalisation and the other sources arrive with the files subsystem under the same name.
uint8_t g_imageExtOrder[5] = {};
uint8_t g_soundExtOrder[2] = {};

int ResolveResourceName(FileLocation* location, char* outName, const char* name, int kind) {
    static const char* const kImageExt[] = {nullptr, ".png", ".bmp", ".jpg", ".gif", ".psb"};
    static const char* const kSoundExt[] = {nullptr, ".ogg", ".wav"};
    if (kind != 0 && kind != 1 && kind != 9) return -1;
    char temp[RESOURCE_NAME_MAX];
    const char* start = name;
    if (*start == ':' || *start == '/' || *start == '\\') ++start;
    CopySjisBounded(temp, sizeof temp, start);
    LowerCaseName(temp);
    for (size_t i = 0; temp[i] != '\0'; i += SjisCharLength(temp + i))
        if (temp[i] == '/') temp[i] = '\\';
    size_t len = std::strlen(temp);
    if (len > 0 && temp[len - 1] == '\\') temp[--len] = '\0';

    bool ownExt = kind == 9;
    if (kind == 0)
        for (const char* e : {".bmp", ".png", ".jpg", ".gif", ".psb"}) ownExt = ownExt || EndsWithNoCase(temp, e);
    if (kind == 1) ownExt = EndsWithNoCase(temp, ".wav") || EndsWithNoCase(temp, ".ogg");
    if (ownExt) {
        CopySjisBounded(outName, RESOURCE_NAME_MAX, temp);
        int r = LocateFile(location, outName, 1);
        return r < 0 ? -1 : r > 0 ? 0 : 1;
    }
    const uint8_t* order = kind == 0 ? g_imageExtOrder : g_soundExtOrder;
    int count = kind == 0 ? 5 : 2;
    for (int i = 0; i < count; ++i) {
        int code = order[i];
        const char* ext = nullptr;
        if (kind == 0 && code >= 1 && code <= 5) ext = kImageExt[code];
        if (kind == 1 && code >= 1 && code <= 2) ext = kSoundExt[code];
        if (!ext || len + std::strlen(ext) >= RESOURCE_NAME_MAX) continue;
        std::snprintf(outName, RESOURCE_NAME_MAX, "%s%s", temp, ext);
        int r = LocateFile(location, outName, 1);
        if (r < 0) return -1;
        if (r > 0) return 0;
    }
    return 1;
}
