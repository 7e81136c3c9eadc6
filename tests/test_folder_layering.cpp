// The engine's folders are stacked, and an include may only point down the stack. From the
// bottom up:
//
//   platform   the machine: windows, files, sound out, processes; it knows nothing above it
//   base       the foundation every subsystem stands on; it may ask the platform
//   files      where a game's files come from: folders, packs, appended packs
//   script     the compiled script, its variables and the command dispatch
//   image      pictures and layers
//   text       fonts, glyphs and the message window
//   sound      channels, decoding and the sound thread
//   save       save files
//   core       the application window, input, menus, full screen and the frame's state
//   render     showing the layers in the window
//   media      movies, Flash and E-mote
//   commands   the script commands that reach across subsystems
//   engine     the shell: start-up, the seams between subsystems, shutdown
//
// Folders outside the engine (tests, tools, bench, demo) may include anything. This reads every
// source file's quoted includes and names, with its file and line, each include that goes up the
// stack; a folder with no place in the stack is named too, so that a new folder is placed the day
// it arrives. Circles between folders are named separately with the files that close them.
//
// Inside a folder the sub-folders have an order of their own where they are named below
// (SUB_FOLDER_ORDERS): image/ stacks pixels/, decoders/, layers/ from the bottom, and platform/'s
// backends stand beside each other above the import tables. A file at a folder's top (a service
// header, a shared record) belongs to no sub-folder and is shared by all of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folders that are not part of the engine: they may include anything.
const std::set<std::string> NOT_ENGINE = {"tests", "bench", "tools", "demo", "scripts", "docs"};

// The engine's folders from the bottom up; the comment at the top of this file says what each holds.
const std::vector<std::string> FOLDER_ORDER = {"platform", "base",   "files",  "script", "image",
                                               "text",     "sound",  "save",   "core",   "render",
                                               "media",    "commands", "engine"};

// Includes that go up the stack today, each being taken out by another piece of work: this list
// may only shrink.
const std::set<std::pair<std::string, std::string>> KNOWN_UPWARD = {};

// The sub-folders of a folder, level by level from the bottom up. A sub-folder may include the
// levels below its own; the sub-folders of one level stand beside each other and include none of
// one another's headers.
struct SubFolderOrder {
    std::string folder;
    std::vector<std::set<std::string>> levels;
};

const std::vector<SubFolderOrder> SUB_FOLDER_ORDERS = {
    // The pixel rows and the image workers work on bare buffers; the decoders hand their
    // decompression to the workers; the layers use both.
    {"image", {{"pixels"}, {"decoders"}, {"layers"}}},
    // The tables that open libraries at run time lie under the backends that call through them.
    {"platform", {{"imports"}, {"codecs", "dbus", "egl", "ffmpeg", "freetype", "headless", "sdl"}}},
};

struct FolderGraph {
    // from -> to -> the files of from that include a header of to
    std::map<std::string, std::map<std::string, std::set<std::string>>> edges;
    // from -> to -> each include of a header of to, as "file:line: text"
    std::map<std::string, std::map<std::string, std::vector<std::string>>> sites;
    std::set<std::string> folders;
};

bool IsSourceFile(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".inc";
}

// Every top-level folder holding sources, except the non-engine ones, hidden and build folders.
FolderGraph ReadFolderGraph(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
    FolderGraph g;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        if (!top.is_directory()) continue;
        const std::string folder = top.path().filename().string();
        if (folder.empty() || folder[0] == '.' || folder.rfind("build", 0) == 0 || NOT_ENGINE.count(folder)) continue;
        bool hasSources = false;
        for (const fs::directory_entry& f : fs::recursive_directory_iterator(top.path())) {
            if (!f.is_regular_file() || !IsSourceFile(f.path())) continue;
            hasSources = true;
            std::ifstream in(f.path());
            const std::string file = fs::relative(f.path(), root).string();
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string to = m[1].str();
                if (to == folder) continue;
                g.edges[folder][to].insert(file);
                g.sites[folder][to].push_back(file + ":" + std::to_string(number) + ": " + line);
            }
        }
        if (hasSources) g.folders.insert(folder);
    }
    // Includes of something that is not an engine folder (a library's own "x/y.h") are not
    // dependencies between folders.
    for (auto& [from, targets] : g.edges)
        for (auto it = targets.begin(); it != targets.end();)
            it = g.folders.count(it->first) ? std::next(it) : targets.erase(it);
    for (auto& [from, targets] : g.sites)
        for (auto it = targets.begin(); it != targets.end();)
            it = g.folders.count(it->first) ? std::next(it) : targets.erase(it);
    return g;
}

// Every include that goes up the order, one line each with its file and line, then every folder
// that has no place in the order. Empty when the folders stack as they should.
std::string FindUpwardIncludes(const FolderGraph& g, const std::vector<std::string>& order,
                               const std::set<std::pair<std::string, std::string>>& allowed) {
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    std::string found;
    for (const auto& [from, targets] : g.sites) {
        if (!rank.count(from)) continue;
        for (const auto& [to, sites] : targets) {
            if (!rank.count(to) || rank.at(to) < rank.at(from) || allowed.count({from, to})) continue;
            for (const std::string& site : sites)
                found += site + "  (" + from + "/ includes " + to + "/, which is above it)\n";
        }
    }
    for (const std::string& folder : g.folders)
        if (!rank.count(folder)) found += folder + "/ has no place in the folder order\n";
    return found;
}

// Every include between two sub-folders of one ordered folder that goes up its order or sideways
// to a sub-folder of the same level, one line each with its file and line, then every sub-folder
// that has no place in its folder's order. Empty when the sub-folders stack as they should.
std::string FindSubFolderIncludes(const fs::path& root, const std::vector<SubFolderOrder>& orders) {
    static const std::regex include(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/([A-Za-z0-9_]+)/)");
    std::string found, unplaced;
    for (const SubFolderOrder& order : orders) {
        std::map<std::string, size_t> level;
        for (size_t i = 0; i < order.levels.size(); ++i)
            for (const std::string& sub : order.levels[i]) level[sub] = i;
        if (!fs::is_directory(root / order.folder)) continue;
        std::vector<fs::path> subs;
        for (const fs::directory_entry& d : fs::directory_iterator(root / order.folder))
            if (d.is_directory()) subs.push_back(d.path());
        std::sort(subs.begin(), subs.end());
        for (const fs::path& dir : subs) {
            const std::string sub = dir.filename().string();
            const std::string from = order.folder + "/" + sub + "/";
            if (!level.count(sub)) {
                unplaced += from + " has no place in the order of " + order.folder + "/\n";
                continue;
            }
            std::vector<fs::path> files;
            for (const fs::directory_entry& f : fs::recursive_directory_iterator(dir))
                if (f.is_regular_file() && IsSourceFile(f.path())) files.push_back(f.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& path : files) {
                std::ifstream in(path);
                const std::string file = fs::relative(path, root).string();
                std::string line;
                for (int number = 1; std::getline(in, line); ++number) {
                    std::smatch m;
                    if (!std::regex_search(line, m, include) || m[1].str() != order.folder) continue;
                    const std::string to = m[2].str();
                    if (to == sub || !level.count(to) || level.at(to) < level.at(sub)) continue;
                    found += file + ":" + std::to_string(number) + ": " + line + "  (" + from + " includes " +
                             order.folder + "/" + to + "/, which " +
                             (level.at(to) > level.at(sub) ? "is above it" : "stands beside it") + ")\n";
                }
            }
        }
    }
    return found + unplaced;
}

// The groups of two or more folders that reach each other (strongly connected components),
// leaving out the allowed edges.
std::vector<std::vector<std::string>> FindFolderCycles(const FolderGraph& g,
                                                       const std::set<std::pair<std::string, std::string>>& allowed) {
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> cycles;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        auto found = g.edges.find(v);
        if (found != g.edges.end()) {
            for (const auto& [w, files] : found->second) {
                if (allowed.count({v, w})) continue;
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            cycles.push_back(group);
        }
    };
    for (const std::string& f : g.folders)
        if (!index.count(f)) visit(f);
    std::sort(cycles.begin(), cycles.end());
    return cycles;
}

// The includes inside one group, each edge with the files that make it.
std::string DescribeCycle(const FolderGraph& g, const std::vector<std::string>& group,
                          const std::set<std::pair<std::string, std::string>>& allowed) {
    std::ostringstream out;
    out << "folders that include each other:";
    for (const std::string& f : group) out << ' ' << f;
    out << '\n';
    const std::set<std::string> members(group.begin(), group.end());
    for (const std::string& from : group) {
        auto found = g.edges.find(from);
        if (found == g.edges.end()) continue;
        for (const auto& [to, files] : found->second) {
            if (!members.count(to) || allowed.count({from, to})) continue;
            out << "  " << from << " -> " << to << ":";
            for (const std::string& file : files) out << ' ' << file;
            out << '\n';
        }
    }
    return out.str();
}

void WriteSource(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(FolderLayering, NoEngineFoldersIncludeEachOther) {
    const FolderGraph g = ReadFolderGraph(QUAVEN_SOURCE_DIR);
    // The graph was read at all: the shell includes the foundation.
    ASSERT_TRUE(g.folders.count("engine") && g.folders.count("base"));
    ASSERT_TRUE(g.edges.count("engine") && g.edges.at("engine").count("base"));
    for (const std::string& f : NOT_ENGINE) EXPECT_FALSE(g.folders.count(f)) << f;
    std::string report;
    for (const auto& cycle : FindFolderCycles(g, KNOWN_UPWARD)) report += DescribeCycle(g, cycle, KNOWN_UPWARD);
    EXPECT_EQ(report, "");
}

TEST(FolderLayering, NoIncludeGoesUpTheFolderOrder) {
    const FolderGraph g = ReadFolderGraph(QUAVEN_SOURCE_DIR);
    ASSERT_TRUE(g.folders.count("engine") && g.folders.count("platform"));
    EXPECT_EQ(FindUpwardIncludes(g, FOLDER_ORDER, KNOWN_UPWARD), "");
}

// An include the list lets through must be one that goes up: anything else on it is stale.
TEST(FolderLayering, TheKnownUpwardIncludesGoUp) {
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < FOLDER_ORDER.size(); ++i) rank[FOLDER_ORDER[i]] = i;
    EXPECT_EQ(rank.size(), FOLDER_ORDER.size()) << "a folder is named twice in the order";
    for (const auto& [from, to] : KNOWN_UPWARD) {
        ASSERT_TRUE(rank.count(from) && rank.count(to)) << from << " -> " << to;
        EXPECT_LT(rank.at(from), rank.at(to)) << from << " -> " << to << " does not go up and has no place on the list";
    }
}

TEST(FolderLayering, TheBaseIncludesNothingButThePlatform) {
    const FolderGraph g = ReadFolderGraph(QUAVEN_SOURCE_DIR);
    auto found = g.edges.find("base");
    if (found == g.edges.end()) return;
    for (const auto& [to, files] : found->second)
        EXPECT_EQ(to, "platform") << "base/ includes " << to << "/ in " << *files.begin();
}

TEST(FolderLayering, TheCheckNamesAnUpwardIncludeByFileAndLine) {
    const fs::path root = fs::path(QUAVEN_TEST_TMP) / ("layering-order-" + std::to_string(getpid()));
    fs::remove_all(root);
    WriteSource(root / "low/a.h", "#pragma once\n#include <vector>\n");
    WriteSource(root / "mid/b.cpp", "#include \"low/a.h\"\n#include \"mid/b.h\"\n");
    WriteSource(root / "mid/sub/c.h", "#pragma once\n\n  # include \"top/d.h\"\n");
    WriteSource(root / "top/d.h", "#include \"mid/sub/c.h\"\n#include \"low/a.h\"\n");
    WriteSource(root / "low/e.cpp",
                "// low/e.cpp\n#include \"low/a.h\"\n#include \"gtest/gtest.h\"\n#include \"mid/b.h\"\n");
    WriteSource(root / "tests/t.cpp", "#include \"top/d.h\"\n");
    const std::vector<std::string> order = {"low", "mid", "top"};

    const FolderGraph g = ReadFolderGraph(root);
    EXPECT_EQ(FindUpwardIncludes(g, order, {}),
              "low/e.cpp:4: #include \"mid/b.h\"  (low/ includes mid/, which is above it)\n"
              "mid/sub/c.h:3:   # include \"top/d.h\"  (mid/ includes top/, which is above it)\n");
    // A listed include is let through, and only that one.
    EXPECT_EQ(FindUpwardIncludes(g, order, {{"mid", "top"}}),
              "low/e.cpp:4: #include \"mid/b.h\"  (low/ includes mid/, which is above it)\n");
    // A folder the order does not name is named, whatever it includes.
    WriteSource(root / "new/f.cpp", "#include \"low/a.h\"\n");
    EXPECT_EQ(FindUpwardIncludes(ReadFolderGraph(root), order, {{"mid", "top"}, {"low", "mid"}}),
              "new/ has no place in the folder order\n");
    fs::remove_all(root);
}

TEST(FolderLayering, NoIncludeGoesUpASubFolderOrder) {
    EXPECT_EQ(FindSubFolderIncludes(QUAVEN_SOURCE_DIR, SUB_FOLDER_ORDERS), "");
    // The check reads the sub-folders it orders: the ones it names are there.
    for (const SubFolderOrder& order : SUB_FOLDER_ORDERS)
        for (const std::set<std::string>& level : order.levels)
            for (const std::string& sub : level)
                EXPECT_TRUE(fs::is_directory(fs::path(QUAVEN_SOURCE_DIR) / order.folder / sub))
                    << order.folder << "/" << sub << "/ is named in the order but does not exist";
}

TEST(FolderLayering, TheCheckNamesAnIncludeUpOrBesideASubFolder) {
    const fs::path root = fs::path(QUAVEN_TEST_TMP) / ("layering-sub-" + std::to_string(getpid()));
    fs::remove_all(root);
    WriteSource(root / "low/rows/a.h", "#pragma once\n#include \"low/shared.h\"\n");
    WriteSource(root / "low/shared.h", "#pragma once\n#include \"low/top/c.h\"\n");  // a top file: not checked
    WriteSource(root / "low/mid/b.cpp", "#include \"low/rows/a.h\"\n#include \"low/mid/b.h\"\n");
    WriteSource(root / "low/rows/deep/d.cpp", "// d\n#include \"low/rows/a.h\"\n  # include \"low/top/c.h\"\n");
    WriteSource(root / "low/top/c.h", "#include \"low/mid/b.h\"\n#include \"other/x/y.h\"\n");
    WriteSource(root / "low/left/e.cpp", "#include \"low/right/f.h\"\n#include \"low/rows/a.h\"\n");
    WriteSource(root / "low/right/f.h", "#pragma once\n");
    WriteSource(root / "low/stray/g.cpp", "#include \"low/rows/a.h\"\n");
    const std::vector<SubFolderOrder> orders = {{"low", {{"rows"}, {"mid"}, {"left", "right"}, {"top"}}}};
    EXPECT_EQ(FindSubFolderIncludes(root, orders),
              "low/left/e.cpp:1: #include \"low/right/f.h\"  (low/left/ includes low/right/, which stands beside it)\n"
              "low/rows/deep/d.cpp:3:   # include \"low/top/c.h\"  (low/rows/ includes low/top/, which is above it)\n"
              "low/stray/ has no place in the order of low/\n");
    fs::remove_all(root);
}

// The engine's source files (every engine folder), by path relative to the source root.
std::vector<std::string> EngineSourceFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (const std::string& folder : ReadFolderGraph(root).folders)
        for (const fs::directory_entry& f : fs::recursive_directory_iterator(root / folder))
            if (f.is_regular_file() && IsSourceFile(f.path())) files.push_back(fs::relative(f.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The engine files whose text matches pattern, leaving out those that allowed accepts.
std::string FilesMatching(const std::regex& pattern, const std::function<bool(const std::string&)>& allowed) {
    std::string found;
    for (const std::string& file : EngineSourceFiles(QUAVEN_SOURCE_DIR)) {
        if (allowed(file)) continue;
        std::ifstream in(fs::path(QUAVEN_SOURCE_DIR) / file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            if (std::regex_search(line, pattern)) found += file + ":" + std::to_string(number) + ": " + line + "\n";
    }
    return found;
}

// Only the SDL backend reaches SDL: its own folder (the adapters that work on its X11 windows
// included), and the table that opens SDL at run time (it names every function the backend calls).
// Everything else asks the platform's services.
TEST(SourceRules, OnlyBackendFilesCallSdl) {
    const std::regex sdl(R"((\bSDL_[A-Za-z]|#\s*include\s*[<"]SDL))");
    EXPECT_EQ(FilesMatching(sdl, [](const std::string& file) {
                  return file.rfind("platform/sdl/", 0) == 0 || file.rfind("platform/imports/sdl_import.", 0) == 0;
              }),
              "");
}

// Each library of the system is reached from one sub-folder of platform/ (its backend or
// adapter) and from the table that opens it at run time, and from nowhere else: the top of
// platform/ is the seam of services and dispatchers, and the engine above it asks those.
struct LibraryHome {
    const char* library;
    const char* names;                 // its headers and the names its calls and types carry
    std::vector<std::string> homes;    // path prefixes where they may appear
};

const std::vector<LibraryHome>& LibraryHomes() {
    static const std::vector<LibraryHome> homes = {
        {"SDL", R"((\bSDL_[A-Za-z]|#\s*include\s*[<"]SDL))",
         {"platform/sdl/", "platform/imports/sdl_import."}},
        {"Xlib and xcb",
         R"((#\s*include\s*<(X11|xcb)/|\b_XDisplay\b|\bxcb_[a-z]|\bX(OpenDisplay|CloseDisplay|Sync|Flush|SetErrorHandler|SetIOErrorHandler|GetWindowAttributes|InternAtom|SendEvent|QueryTree|ShapeCombine[A-Za-z]+)\b))",
         {"platform/sdl/sdl_x11_", "platform/imports/xlib_import."}},
        {"EGL and OpenGL ES", R"((#\s*include\s*<(EGL|GLES[23]?)/|\begl[A-Z][A-Za-z]+\s*\(|\bgl[A-Z][A-Za-z0-9]+\s*\(|\bEGL_[A-Z]|\bGL_[A-Z]))",
         {"platform/egl/", "platform/imports/egl_import."}},
        {"FFmpeg",
         R"((#\s*include\s*<lib(av|sw)[a-z]*/|\b(av|avcodec|avformat|sws|swr)_[a-z_]+\s*\(|\bAV(Frame|Packet|CodecContext|FormatContext|Stream|Codec)\b))",
         {"platform/ffmpeg/"}},
        {"sd-bus", R"((#\s*include\s*<systemd/|\bsd_bus))", {"platform/dbus/", "platform/imports/sd_bus_import."}},
        {"FreeType and fontconfig",
         R"((#\s*include\s*(<ft2build|<freetype|<fontconfig/|FT_[A-Z_]+_H)|\bFT_[A-Z][a-z]|\bFc[A-Z][a-z]+[A-Za-z]*\s*\(|\bFreeType[A-Za-z]*\s*\())",
         // The font dispatcher names the backend it hands out.
         {"platform/freetype/", "platform/imports/font_import.", "platform/font.cpp"}},
        {"libsndfile", R"((#\s*include\s*<sndfile|\bsf_[a-z_]+\s*\(|\bSF_[A-Z]+|\bSNDFILE\b|\bsf_count_t\b))",
         {"platform/codecs/", "platform/imports/sndfile_import."}},
        {"libvorbisfile",
         R"((#\s*include\s*<(vorbis|ogg)/|\bov_[a-z_]+\s*\(|\bOggVorbis_File\b|\bvorbis_info\b|\bogg_int64_t\b|\bOV_[A-Z]+))",
         {"platform/codecs/", "platform/imports/vorbisfile_import."}},
    };
    return homes;
}

const LibraryHome& HomeOf(const std::string& library) {
    for (const LibraryHome& home : LibraryHomes())
        if (library == home.library) return home;
    throw std::out_of_range(library);
}

bool IsHomeOf(const LibraryHome& home, const std::string& file) {
    for (const std::string& prefix : home.homes)
        if (file.rfind(prefix, 0) == 0) return true;
    return false;
}

// One test a library, so that the runs spread over the machine.
class LibraryRule : public ::testing::TestWithParam<size_t> {};

TEST_P(LibraryRule, StaysInItsPlatformFolder) {
    const LibraryHome& home = LibraryHomes().at(GetParam());
    EXPECT_EQ(FilesMatching(std::regex(home.names), [&](const std::string& file) { return IsHomeOf(home, file); }), "")
        << home.library << " is named outside its platform folder";
}

INSTANTIATE_TEST_SUITE_P(SourceRules, LibraryRule, ::testing::Range<size_t>(0, 8),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = LibraryHomes().at(info.param).library;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(SourceRules, EveryLibraryHasItsRule) { EXPECT_EQ(LibraryHomes().size(), 8u); }

// The rule sees what it must: each library's names are found in its home (a pattern that
// matched nothing would let a stray call pass), and a file outside the home is caught.
TEST(SourceRules, TheLibraryRuleFindsEachLibraryAtHome) {
    for (const LibraryHome& home : LibraryHomes()) {
        const std::regex names(home.names);
        EXPECT_NE(FilesMatching(names, [&](const std::string& file) { return !IsHomeOf(home, file); }), "")
            << home.library << ": no file at home names it";
    }
    const std::regex sndfile(HomeOf("libsndfile").names);
    EXPECT_TRUE(std::regex_search("    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &memory);", sndfile));
    const std::regex vorbis(HomeOf("libvorbisfile").names);
    EXPECT_TRUE(std::regex_search("#include <vorbis/vorbisfile.h>", vorbis));
    EXPECT_FALSE(std::regex_search("PlatformOggStream* stream = PlatformOpenOggStream(data, size);", vorbis));
}

// Every sub-folder of platform/ is a backend or adapter the rules know, or the headless backend
// (which reaches no library): a new one is given its place here.
TEST(SourceRules, PlatformSubFoldersAreKnownBackends) {
    std::set<std::string> known = {"platform/headless/"};
    for (const LibraryHome& home : LibraryHomes())
        for (const std::string& prefix : home.homes)
            if (!prefix.empty() && prefix.back() == '/') known.insert(prefix);
    known.insert("platform/imports/");
    const fs::path root = fs::path(QUAVEN_SOURCE_DIR) / "platform";
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(known.count("platform/" + entry.path().filename().string() + "/"))
            << entry.path().filename().string() << "/ is not a known platform backend";
    }
}

// Every library opened at run time goes through one loader (platform/imports/import_table.h):
// the engine's only calls of the dynamic loader are there, so each library is opened, bound and
// reported on in one way.
const char* const DYNAMIC_LOADER_CALLS =
    R"((#\s*include\s*<dlfcn\.h>|\b(dlopen|dlmopen|dlsym|dlvsym|dlclose|dlerror|dladdr|dlinfo)\s*\())";

TEST(SourceRules, OneLoaderOpensLibraries) {
    const std::regex loader(DYNAMIC_LOADER_CALLS);
    EXPECT_EQ(FilesMatching(loader, [](const std::string& file) { return file == "platform/imports/import_table.h"; }),
              "");
    for (const char* line : {"#include <dlfcn.h>", "    void* lib = dlopen(\"libX11.so.6\", RTLD_NOW | RTLD_GLOBAL);",
                             "    *out = reinterpret_cast<F>(dlsym(lib, name));", "    dlclose(lib);"})
        EXPECT_TRUE(std::regex_search(line, loader)) << line;
    EXPECT_FALSE(std::regex_search("    void* module = OpenImportLibrary(path.c_str(), IMPORT_LOCAL, &error);", loader));
}

// Files are renamed and flushed in one place: the temporary, the flush and the rename of a
// replacement, and the second name of a file kept aside, live in the platform's replace service.
const char* const RENAME_OR_FLUSH_CALLS =
    R"((\b(rename|renameat|renameat2|fsync|fdatasync|syncfs)\s*\(|\bSYS_(rename|renameat2?|fsync|fdatasync)\b))";

TEST(SourceRules, OneServiceReplacesFiles) {
    const std::regex replace(RENAME_OR_FLUSH_CALLS);
    EXPECT_EQ(FilesMatching(replace, [](const std::string& file) { return file == "platform/file_replace.cpp"; }), "");
    for (const char* line :
         {"    if (::rename(from, to) != 0) return errno;", "    std::filesystem::rename(a, b);",
          "    renameat(AT_FDCWD, a, AT_FDCWD, b);",
          "    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {",
          "    syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);", "    ::fdatasync(fd);"})
        EXPECT_TRUE(std::regex_search(line, replace)) << line;
    EXPECT_FALSE(std::regex_search("// the temporary is renamed over the target", replace));
}

// Bytes are read from untrusted data through the bounds-checked reader, not by hand: neither
// through the writers' GetU32LE and its kin nor by joining bytes (a byte ORed with the next one
// shifted up by 8).
const char* const HAND_READ_NUMBERS =
    R"((\bGet[IU](16|32|64)LE\s*\(|\]\s*\)?\s*\|\s*\(?\s*([A-Za-z_:<>0-9]+\s*\(\s*)?[A-Za-z_]\w*\s*\[[^\]]*\]\s*\)?\s*<<\s*8\b))";

// The files that join bytes of the engine's own memory rather than of a stored format.
const std::set<std::string> JOINS_OWN_BYTES = {
    "base/byte_reader.h",           // the reader itself, and the writers' GetU32LE
    "base/murmur_hash.cpp",         // the hash takes its input four bytes at a time
    "image/layers/layer_query.cpp", // a pixel of a layer's picture
    "sound/sound_query.cpp",        // a sample of a playing sound's buffer
    "platform/audio_mixer.cpp",     // the samples being mixed (below base/, so without the reader)
};

TEST(SourceRules, EngineCodeReadsBytesThroughTheReader) {
    const std::regex raw(HAND_READ_NUMBERS);
    EXPECT_EQ(FilesMatching(raw, [](const std::string& file) { return JOINS_OWN_BYTES.count(file) > 0; }), "");
    for (const char* line : {"    uint32_t size = GetU32LE(p + 4);",
                             "        uint16_t stored = static_cast<uint16_t>(crcBytes[2 * b] | (crcBytes[2 * b + 1] << 8));",
                             "            const unsigned len = unsigned(at[0] | at[1] << 8);",
                             "    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);",
                             "    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8);"})
        EXPECT_TRUE(std::regex_search(line, raw)) << line;
    // A Shift-JIS character's lead byte goes high: not a little-endian number.
    EXPECT_FALSE(std::regex_search("    return uint16_t((uint8_t(s[pos]) << 8) | uint8_t(s[pos + 1]));", raw));
}

TEST(FolderLayering, TheCheckNamesACircleAndTheFilesThatCloseIt) {
    const fs::path root = fs::path(QUAVEN_TEST_TMP) / ("layering-" + std::to_string(getpid()));
    fs::remove_all(root);
    WriteSource(root / "low/a.h", "#pragma once\n#include <vector>\n");
    WriteSource(root / "mid/b.cpp", "#include \"low/a.h\"\n#include \"top/c.h\"\n");
    WriteSource(root / "top/c.h", "#pragma once\n  #  include \"mid/b.h\"\n#include \"low/a.h\"\n");
    WriteSource(root / "top/d.cpp", "#include \"gtest/gtest.h\"\n#include \"other/x.h\"\n");
    WriteSource(root / "tests/t.cpp", "#include \"side/e.h\"\n");
    WriteSource(root / "side/sub/f.h", "#include \"low/a.h\"\n");
    WriteSource(root / "low/g.cpp", "#include \"side/sub/f.h\"\n");
    WriteSource(root / "notes/readme.txt", "#include \"low/a.h\"\n");

    const FolderGraph g = ReadFolderGraph(root);
    EXPECT_EQ(g.folders, (std::set<std::string>{"low", "mid", "side", "top"}));
    // A library's own folder ("gtest/") is no engine folder and makes no edge.
    EXPECT_FALSE(g.edges.count("top") && g.edges.at("top").count("gtest"));
    EXPECT_FALSE(g.edges.count("top") && g.edges.at("top").count("other"));

    // mid and top include each other; low -> side -> low through a nested file is a second circle.
    const auto cycles = FindFolderCycles(g, {});
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_EQ(cycles[0], (std::vector<std::string>{"low", "side"}));
    EXPECT_EQ(cycles[1], (std::vector<std::string>{"mid", "top"}));
    const std::string text = DescribeCycle(g, cycles[1], {});
    EXPECT_NE(text.find("mid -> top: mid/b.cpp"), std::string::npos) << text;
    EXPECT_NE(text.find("top -> mid: top/c.h"), std::string::npos) << text;

    // An allowed edge opens its circle and only that one.
    const auto rest = FindFolderCycles(g, {{"top", "mid"}});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], (std::vector<std::string>{"low", "side"}));
    fs::remove_all(root);
}

// The files of from/ that include a header of one of the folders named, one line each.
std::string IncludesInto(const char* from, std::initializer_list<const char*> folders) {
    const FolderGraph g = ReadFolderGraph(QUAVEN_SOURCE_DIR);
    EXPECT_TRUE(g.folders.count(from)) << from << "/ holds no sources";
    std::string found;
    const auto edges = g.edges.find(from);
    if (edges == g.edges.end()) return found;
    for (const char* to : folders) {
        const auto files = edges->second.find(to);
        if (files == edges->second.end()) continue;
        for (const std::string& file : files->second) found += file + " includes " + to + "/\n";
    }
    return found;
}

// Layers and the compositor are handed the windows' roots, sizes and the drawing device through
// their own table and the image callouts: nothing under image/ reaches a window record, the
// display record or the renderer, by include or by name.
TEST(SourceRules, ImageReachesNoWindowOrRenderer) {
    EXPECT_EQ(IncludesInto("image", {"core", "render"}), "");
    const std::regex windows(R"(\b(g_gameWindows|g_display|AppWindow|GpuDeviceScope)\b)");
    EXPECT_EQ(FilesMatching(windows, [](const std::string& file) { return file.rfind("image/", 0) != 0; }), "");
}

// The renderer is handed each window's view and reaches the E-mote players through the render
// callouts: nothing under render/ includes the window or media code or names their records.
TEST(SourceRules, RendererKnowsNoMediaPlayer) {
    EXPECT_EQ(IncludesInto("render", {"core", "media"}), "");
    const std::regex players(R"(\b(g_gameWindows|g_display|g_emote|AppWindow)\b)");
    EXPECT_EQ(FilesMatching(players, [](const std::string& file) { return file.rfind("render/", 0) != 0; }), "");
}

// The image subsystem's decoders and pixel rows work on bare buffers and know nothing of
// scripts; only its layer part (the layer record, its commands and queries, the compositor, frame
// sequences and effects) reaches the interpreter.
TEST(SourceRules, OnlyTheLayerPartOfImageReachesTheInterpreter) {
    const std::regex script(R"(^\s*#\s*include\s*"script/)");
    const auto inLayers = [](const std::string& file) { return file.rfind("image/layers/", 0) == 0; };
    EXPECT_EQ(FilesMatching(script, [&](const std::string& file) { return file.rfind("image/", 0) != 0 || inLayers(file); }),
              "");
    // The check sees the layer part's own includes of the interpreter, so it reads the right files.
    EXPECT_NE(FilesMatching(script, [&](const std::string& file) { return !inLayers(file); }), "");
}

}  // namespace
