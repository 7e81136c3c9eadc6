// Test harness for interpreter tests: assembles a project with the project writer, writes it
// into a fresh folder, loads it as the engine does at start-up and runs script passes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/paths.h"
#include "commands/platform_commands.h"
#include "files/file_location.h"
#include "script/dispatch.h"
#include "script/task_state.h"
#include "base/object_tree.h"
#include "script/project_files.h"
#include "script/script_task.h"
#include "script/variables.h"
#include "tools/qvasm/assembler.h"

struct ScriptProject {
    AssembledProject project;
    std::string folder;
    std::string error;

    ScriptProject() = default;
    ScriptProject(const ScriptProject&) = default;
    ScriptProject(ScriptProject&&) = default;
    ScriptProject& operator=(const ScriptProject&) = default;
    ScriptProject& operator=(ScriptProject&&) = default;
    // A script that ran "end" leaves the quit request behind; later tests must not see it.
    ~ScriptProject() {
        ResetProcessFlags();
        g_errorState.errorDialogShown = 0;
    }

    static std::string FreshFolder() {
        static std::atomic<int> counter{0};
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(QUAVEN_TEST_TMP) + "/script_" + (info ? info->test_suite_name() : "x") + "_" +
                           (info ? info->name() : "y") + "_" + std::to_string(counter++);
        std::filesystem::remove_all(name);
        std::filesystem::create_directories(name);
        return name;
    }

    static void ResetEngineState() {
        ResetProcessFlags();
        ResetErrorReportState();
        g_script.scriptTick = 0;
        g_script.rerunScripts = 0;
        ResetLoadedProject();
        ResetNotBuiltReports();
        FreeObjectTrees();
    }

    // Assembles and writes source; false with error set.
    bool Write(const std::string& source) {
        if (!AssembleProject(source, &project, &error)) return false;
        folder = FreshFolder();
        if (!WriteProjectFiles(project, folder)) {
            error = "cannot write";
            return false;
        }
        std::snprintf(g_paths.gameFolder, sizeof g_paths.gameFolder, "%s/", folder.c_str());
        g_diskSource.gameFolder = g_paths.gameFolder;
        return true;
    }

    // Loads what Write wrote as start-up does; the result of LoadCompiledScripts.
    int Load() {
        ResetEngineState();
        InitScriptTables();
        // Every game can END: the shell binds it from the platform commands with the rest.
        RegisterCommandHandler(CMD_END, CmdEnd);
        BindCommandHandlers();
        if (CreateObjectTrees() != 0) return -100;
        return LoadCompiledScripts();
    }

    bool Build(const std::string& source) { return Write(source) && Load() == 0; }

    // Runs passes until quit or maxPasses; the number of passes run.
    int Run(int maxPasses) {
        int i = 0;
        while (i < maxPasses && !QuitRequested()) {
            g_script.scriptTick++;
            RunScriptTasks(TreeRoot(TREE_TASKS));
            i++;
        }
        return i;
    }

    int32_t Var(const std::string& name) const {
        auto it = project.variables.find(name);
        return it == project.variables.end() ? -1 : it->second;
    }
    int64_t Int(const std::string& name, int32_t e = 0) const { return ReadIntElement(Var(name), e); }
    double Real(const std::string& name, int32_t e = 0) const { return ReadFloatElement(Var(name), e); }
    std::string Str(const std::string& name, int32_t e = 0) const {
        const char* s = ReadStringElement(Var(name), e);
        return s ? s : "<null>";
    }
    std::vector<uint8_t>& File(const std::string& name) { return project.files.at(name); }
    // Rewrites one file after a test changed its bytes.
    void Rewrite() { WriteProjectFiles(project, folder); }
};

// Runs fn with standard error captured; returns the six-digit codes reported, space-separated.
template <class F>
std::string ReportedCodes(F fn) {
    ::testing::internal::CaptureStderr();
    fn();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string codes;
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(pos, end - pos);
        if (line.size() >= 7 && line[6] == ' ' && line.find_first_not_of("0123456789") == 6) {
            if (!codes.empty()) codes += ' ';
            codes.append(line, 0, 6);
        }
        pos = end + 1;
    }
    return codes;
}
