// The engine's folders must not include each other in a circle: dependencies point down from
// the shell to the foundation. This reads every source file's quoted includes, builds the graph
// of folders, and names every circle with the files that close it, so that a cycle is caught
// the day it comes back rather than when it has grown roots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folders that are not part of the engine: they may include anything.
const std::set<std::string> NOT_ENGINE = {"tests", "bench", "tools", "demo", "scripts", "docs"};

// Known ways up that another piece of work is taking out (none now).
const std::set<std::pair<std::string, std::string>> KNOWN_UPWARD = {};

struct FolderGraph {
    // from -> to -> the files of from that include a header of to
    std::map<std::string, std::map<std::string, std::set<std::string>>> edges;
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
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string to = m[1].str();
                if (to == folder) continue;
                g.edges[folder][to].insert(fs::relative(f.path(), root).string());
            }
        }
        if (hasSources) g.folders.insert(folder);
    }
    // Includes of something that is not an engine folder (a library's own "x/y.h") are not
    // dependencies between folders.
    for (auto& [from, targets] : g.edges)
        for (auto it = targets.begin(); it != targets.end();)
            it = g.folders.count(it->first) ? std::next(it) : targets.erase(it);
    return g;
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

TEST(FolderLayering, TheBaseIncludesNothingButThePlatform) {
    const FolderGraph g = ReadFolderGraph(QUAVEN_SOURCE_DIR);
    auto found = g.edges.find("base");
    if (found == g.edges.end()) return;
    for (const auto& [to, files] : found->second)
        EXPECT_EQ(to, "platform") << "base/ includes " << to << "/ in " << *files.begin();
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

// Only the platform's backend files reach SDL; everything else asks the platform's services.
// The backends' shared header may name SDL's types for what one SDL file offers another, and
// the table that opens SDL at run time names every function the backends call.
TEST(SourceRules, OnlyBackendFilesCallSdl) {
    const std::regex sdl(R"((\bSDL_[A-Za-z]|#\s*include\s*[<"]SDL))");
    EXPECT_EQ(FilesMatching(sdl, [](const std::string& file) {
                  const std::string name = fs::path(file).filename().string();
                  return file.rfind("platform/", 0) == 0 &&
                         (name.rfind("backend", 0) == 0 || name.find("_sdl.") != std::string::npos ||
                          name.rfind("sdl_import.", 0) == 0 || name == "foreign_window.cpp");
              }),
              "");
}

// Files are replaced in one place: the temporary, the flush and the rename live in the platform's
// replace service.
TEST(SourceRules, OneServiceReplacesFiles) {
    const std::regex replace(R"(\b(rename|renameat|fsync|fdatasync)\s*\()");
    EXPECT_EQ(FilesMatching(replace, [](const std::string& file) { return file == "platform/file_replace.cpp"; }), "");
}

// Bytes are read from untrusted data through the bounds-checked reader, not by hand.
TEST(SourceRules, EngineCodeReadsBytesThroughTheReader) {
    const std::regex raw(R"(\bGet[IU](16|32|64)LE\s*\()");
    EXPECT_EQ(FilesMatching(raw, [](const std::string& file) { return file == "base/byte_reader.h"; }), "");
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
