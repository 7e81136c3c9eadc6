// The one loader of libraries opened at run time: a table is filled whole or not at all, and a
// missing library or entry is told the same way whatever the library. libm stands in for a
// library every run has.
#include "platform/imports/import_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A table of two entries: libm's cos, and the entry Names::second names (sqrt, or one libm
// lacks).
template <class Names>
struct MathTable {
    double (*cos)(double) = nullptr;
    double (*second)(double) = nullptr;

    template <class Take>
    bool Fill(Take take) {
        if (!(cos = reinterpret_cast<double (*)(double)>(take("cos")))) return false;
        return (second = reinterpret_cast<double (*)(double)>(take(Names::second)));
    }
};

struct Sqrt {
    static constexpr const char* second = "sqrt";
};
struct Missing {
    static constexpr const char* second = "quaven_no_such_entry";
};
struct OnlyInTheFallback {
    static constexpr const char* second = "quaven_half";
};

double Half(double x) { return x / 2; }
double Zero(double) { return 0; }

TEST(ImportTable, FillsEveryEntryFromTheLibrary) {
    MathTable<Sqrt> table;
    std::string error;
    void* library = OpenImportTable("libm.so.6", &table, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(error, "");
    ASSERT_NE(table.cos, nullptr);
    ASSERT_NE(table.second, nullptr);
    EXPECT_EQ(table.cos(0.0), 1.0);
    EXPECT_EQ(table.second(16.0), 4.0);
    CloseImportLibrary(library);
}

// A library without one of the entries fills nothing and names the entry it lacks.
TEST(ImportTable, AMissingEntryLeavesTheTableAsItWasAndIsNamed) {
    MathTable<Missing> table;
    table.cos = &Zero;
    std::string error;
    EXPECT_EQ(OpenImportTable("libm.so.6", &table, &error), nullptr);
    EXPECT_EQ(error, "libm.so.6 lacks quaven_no_such_entry");
    EXPECT_EQ(table.cos, &Zero);
    EXPECT_EQ(table.second, nullptr);
}

TEST(ImportTable, AMissingLibraryIsNamed) {
    MathTable<Sqrt> table;
    std::string error;
    EXPECT_EQ(OpenImportTable("libquaven-no-such-library.so.9", &table, &error), nullptr);
    EXPECT_NE(error.find("libquaven-no-such-library.so.9"), std::string::npos) << error;
    EXPECT_EQ(table.cos, nullptr);
}

// An entry the library lacks is looked for where the caller says next (EGL's own look-up for
// the GLES entries); one neither has is still missing.
TEST(ImportTable, AnEntryTheLibraryLacksComesFromTheFallback) {
    MathTable<OnlyInTheFallback> table;
    std::string error;
    auto fallback = [](const char* name) {
        return std::string(name) == "quaven_half" ? reinterpret_cast<void*>(&Half) : nullptr;
    };
    void* library = OpenImportTable("libm.so.6", &table, &error, IMPORT_LOCAL, fallback);
    ASSERT_NE(library, nullptr) << error;
    ASSERT_EQ(table.second, &Half);
    EXPECT_EQ(table.second(9.0), 4.5);
    EXPECT_EQ(table.cos(0.0), 1.0);
    CloseImportLibrary(library);

    MathTable<Missing> other;
    EXPECT_EQ(OpenImportTable("libm.so.6", &other, &error, IMPORT_LOCAL, fallback), nullptr);
    EXPECT_EQ(error, "libm.so.6 lacks quaven_no_such_entry");
}

// A library opened on first use loads once: its outcome and its reason stay for the run.
TEST(ImportTable, ALibraryOpenedOnFirstUseKeepsItsOutcome) {
    static constinit ImportedLibrary<MathTable<Sqrt>> present{"libm.so.6"};
    EXPECT_TRUE(present.Load()) << present.error;
    EXPECT_STREQ(present.error, "");
    EXPECT_EQ(present.table.second(2.25), 1.5);
    EXPECT_TRUE(present.Load());

    static constinit ImportedLibrary<MathTable<Sqrt>> absent{"libquaven-no-such-library.so.9"};
    EXPECT_FALSE(absent.Load());
    EXPECT_NE(std::string(absent.error).find("libquaven-no-such-library.so.9"), std::string::npos) << absent.error;
    EXPECT_FALSE(absent.Load());
    EXPECT_EQ(absent.table.cos, nullptr);
}

}  // namespace
