// Finding the application that opens a file: xdg-mime answers the file's type and the type's
// default desktop entry (its lookup of mimeapps.list across the desktop's folders is the
// standard one, so we do not repeat it); the entry is then read here from the applications
// folders of XDG_DATA_HOME and XDG_DATA_DIRS, and its Exec line split and expanded as the
// freedesktop.org desktop-entry format defines it.
#include "platform/desktop_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace {

constexpr size_t MAX_ANSWER = 4096;

// Asks the desktop through a helper and returns its first output line (empty when it could not
// run or said nothing); nullopt when the run was asked to end meanwhile and the answer given up.
std::optional<std::string> FirstOutputLine(const std::vector<std::string>& argv) {
    std::optional<PlatformProgramOutput> run = PlatformAskHelper(argv, MAX_ANSWER);
    if (!run) return std::string();
    if (run->endedByTermination) return std::nullopt;
    std::string text = std::move(run->text);
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// The folders that hold applications, most important first.
std::vector<std::string> ApplicationFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) folders.push_back(std::string(dataHome) + "/applications");
    else if (home && *home) folders.push_back(std::string(home) + "/.local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) folders.push_back(list.substr(start, end - start) + "/applications");
        start = end + 1;
    }
    return folders;
}

// The desktop entry file of a desktop id ("vendor-app.desktop" may live as vendor/app.desktop).
std::string FindDesktopEntry(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return {};
    for (const std::string& folder : ApplicationFolders()) {
        std::string candidate = folder + "/" + id;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
            std::string nested = id;
            nested[dash] = '/';
            candidate = folder + "/" + nested;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        }
    }
    return {};
}

// Undoes the escapes of a string value (\s \n \t \r \\).
std::string UnescapeValue(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

struct DesktopEntry {
    std::string exec, icon, name;
};

bool ReadDesktopEntry(const std::string& file, DesktopEntry* entry) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        size_t vs = eq + 1;
        while (vs < line.size() && line[vs] == ' ') ++vs;
        const std::string value = UnescapeValue(line.substr(vs));
        if (key == "Exec") entry->exec = value;
        else if (key == "Icon") entry->icon = value;
        else if (key == "Name") entry->name = value;
    }
    return !entry->exec.empty();
}

// One word of an Exec line, with each character marked when it stood inside double quotes: the
// format forbids field codes there, so a quoted "%f" is text, not the file.
struct ExecWord {
    std::string text;
    std::vector<bool> quoted;
    void Add(char c, bool inQuotes) {
        text += c;
        quoted.push_back(inQuotes);
    }
    bool AnyQuoted() const {
        for (bool q : quoted)
            if (q) return true;
        return false;
    }
};

// Splits an Exec value into words: blanks separate, double quotes group and inside them \ makes
// the next of " ` $ \ literal.
std::vector<ExecWord> SplitExec(const std::string& exec) {
    std::vector<ExecWord> words;
    ExecWord word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < exec.size()) word.Add(exec[++i], true);
            else word.Add(c, true);
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word = ExecWord{};
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') quoted = true;
        else word.Add(c, false);
    }
    if (inWord) words.push_back(word);
    return words;
}

// Expands the field codes of the words for one file. Every value put in place of a code stays
// inside the one argument it was written in (or is one argument of its own), so a file name is
// never read as more words or as an option of a shell.
std::vector<std::string> ExpandFieldCodes(const std::vector<ExecWord>& words, const DesktopEntry& entry,
                                          const std::string& entryFile, const std::string& path) {
    std::vector<std::string> out;
    bool fileGiven = false;
    for (const ExecWord& w : words) {
        // A field code that stands alone may become several words or none.
        if (!w.AnyQuoted()) {
            if (w.text == "%f" || w.text == "%F" || w.text == "%u" || w.text == "%U") {
                out.push_back(path);
                fileGiven = true;
                continue;
            }
            if (w.text == "%i") {
                if (!entry.icon.empty()) {
                    out.push_back("--icon");
                    out.push_back(entry.icon);
                }
                continue;
            }
        }
        std::string expanded;
        for (size_t i = 0; i < w.text.size(); ++i) {
            if (w.text[i] != '%' || w.quoted[i] || i + 1 == w.text.size() || w.quoted[i + 1]) {
                expanded += w.text[i];
                continue;
            }
            const char code = w.text[++i];
            switch (code) {
                case '%': expanded += '%'; break;
                case 'f': case 'F': case 'u': case 'U': expanded += path; fileGiven = true; break;
                case 'c': expanded += entry.name; break;
                case 'k': expanded += entryFile; break;
                default: break;  // %i inside a word and the deprecated codes give nothing
            }
        }
        out.push_back(expanded);
    }
    // An entry without a file code still receives the file it is asked to open.
    if (!fileGiven) out.push_back(path);
    return out;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The default application's command for path, without the extra arguments; empty when the
// desktop names none, nullopt when the question was given up.
std::optional<std::vector<std::string>> DefaultApplicationCommand(const std::string& path) {
    const std::optional<std::string> type = FirstOutputLine({"xdg-mime", "query", "filetype", path});
    if (!type) return std::nullopt;
    if (type->empty() || type->find('/') == std::string::npos) return std::vector<std::string>();
    const std::optional<std::string> id = FirstOutputLine({"xdg-mime", "query", "default", *type});
    if (!id) return std::nullopt;
    const std::string file = FindDesktopEntry(*id);
    DesktopEntry entry;
    if (file.empty() || !ReadDesktopEntry(file, &entry)) return std::vector<std::string>();
    const std::vector<ExecWord> words = SplitExec(entry.exec);
    if (words.empty()) return std::vector<std::string>();
    return ExpandFieldCodes(words, entry, file, path);
}

}  // namespace

std::vector<std::string> PlatformSplitParameters(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            word += '"';
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::optional<std::vector<std::string>> PlatformOpenCommandFor(const std::string& path,
                                                               const std::vector<std::string>& extra) {
    std::vector<std::string> command;
    if (IsExecutableFile(path)) {
        command.push_back(path);
    } else {
        std::optional<std::vector<std::string>> chosen = DefaultApplicationCommand(path);
        // Given up because the run is ending: the fallback below must not open it either.
        if (!chosen) return std::nullopt;
        command = std::move(*chosen);
    }
    if (!command.empty()) {
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }
    const std::string opener = PlatformFindProgram("xdg-open");
    if (opener.empty()) return std::vector<std::string>();
    return std::vector<std::string>{opener, path};
}

std::optional<std::string> PlatformProgramFor(const std::string& path) {
    const std::optional<std::vector<std::string>> command = PlatformOpenCommandFor(path, {});
    if (!command) return std::nullopt;
    return command->empty() ? std::string() : PlatformFindProgram(command->front());
}
