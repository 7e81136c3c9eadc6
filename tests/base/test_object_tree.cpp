// Named-object trees: path normalisation, lookup by mode, ordered insertion, unlinking,
// creation reports and the four trees made at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/error_report.h"
#include "base/object_tree.h"
#include "base/script_hash.h"

namespace {

// Drives the object tree through its path-based calls and compares the answers with the raw
// sibling links, counts and keys. Most tests build under a fresh unnamed root that the fixture
// frees afterwards, so linked nodes need no cleanup of their own, while an unlinked node must be
// freed by the test that unlinked it. Errors are observed through captured standard error and the
// process flags, which the fixture resets around each test. The last test works on the global
// start-up trees instead and frees them itself.
struct ObjectTreeTest : ::testing::Test {
    ObjectNode* root = nullptr;
    void SetUp() override {
        InitPathCharFlags();
        ResetProcessFlags();
        root = CreateRootNode("");
    }
    void TearDown() override {
        FreeObjectNode(root);
        ResetProcessFlags();
    }
};

// Runs fn with standard error captured and returns what the reporters printed.
template <class F>
std::string CaptureReports(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

TEST(ScriptHash, KnownValues) {
    // Reference values of MurmurHash2 with seed 0 (the hash starts from the length).
    EXPECT_EQ(ScriptNameHash("", 0), 0u);
    EXPECT_EQ(ScriptNameHash("a", 1), 0x92685f5eu);
    EXPECT_EQ(ScriptNameHash("abcd", 4), 0x26873021u);
    EXPECT_EQ(ScriptNameHash("SYSTEM_START", 12), 0x674e0092u);
    // Bytes above 0x7F are read unsigned.
    const unsigned char hi[] = {0x82, 0xa0};
    // 0x02 0x20 is 0x82 0xA0 with the top bits cleared, so a hash that dropped those bits would
    // give both the same value.
    EXPECT_NE(ScriptNameHash(hi, 2), ScriptNameHash("\x02\x20", 2));
}

TEST_F(ObjectTreeTest, NormalizesAgainstCurrentPath) {
    struct Case {
        const char* name;
        const char* out;
        int ret;
    } cases[] = {
        {"bg", "W0/bg", 0},       {"bg/", "W0/bg", 1},    {":W1/x", "W1/x", 0},
        {":/W1/x", "W1/x", 0},    {"/x", "W0/x", 0},      {"./x", "W0/x", 0},
        {"../x", "x", 0},         {"a/../b", "W0/b", 0},  {":a/..", "a/..", 0},
        {":ab/../", "", 0},       {"my layer", "W0/my layer", 0},
    };
    // A leading colon starts from the root, so ":W1/x" ignores "W0", but a leading slash does not:
    // "/x" still becomes "W0/x". The return value 1 marks a trailing slash, as in "bg/". A ".." is
    // folded when a slash follows it, so ":a/.." keeps its dots while ":ab/../" collapses to an
    // empty path.
    for (const Case& c : cases) {
        char out[OBJECT_PATH_SIZE];
        EXPECT_EQ(NormalizeObjectPath(out, c.name, "W0", 0), c.ret) << c.name;
        EXPECT_STREQ(out, c.out) << c.name;
    }
    char out[OBJECT_PATH_SIZE];
    EXPECT_EQ(NormalizeObjectPath(out, "x", "", 0), 0);
    EXPECT_STREQ(out, "x");
}

TEST_F(ObjectTreeTest, SpaceOnTheLongWayIsReportedUnlessAllowed) {
    char out[OBJECT_PATH_SIZE];
    std::string err = CaptureReports([&] { EXPECT_EQ(NormalizeObjectPath(out, "./my layer", "W0", 0), -1); });
    // A report begins with its six-digit code, so comparing the prefix identifies the error
    // whatever its text says.
    EXPECT_EQ(err.substr(0, 6), "100242");
    EXPECT_EQ(QuitRequested(), 1);
    // The refused call raised the quit flag; it is lowered by hand before the same name is tried
    // with spaces allowed.
    g_process.quitRequested = 0;
    EXPECT_EQ(NormalizeObjectPath(out, "./my layer", "W0", 1), 0);
    EXPECT_STREQ(out, "W0/my layer");
}

TEST_F(ObjectTreeTest, OverlongJoinedPathIsRefused) {
    std::string cur(200, 'c');
    std::string name(60, 'n');
    char out[OBJECT_PATH_SIZE];
    // 200 bytes, a slash and 60 more make 261, over the limit of 255, although each part would fit
    // alone.
    std::string err = CaptureReports([&] { EXPECT_EQ(NormalizeObjectPath(out, name.c_str(), cur.c_str(), 0), -1); });
    EXPECT_EQ(err.substr(0, 6), "100245");
    EXPECT_STREQ(out, "");
    // Here the name is too long by itself, and the "./" sends it through segment handling instead
    // of the plain join.
    std::string longName = "./" + std::string(300, 'x');
    err = CaptureReports([&] { EXPECT_EQ(NormalizeObjectPath(out, longName.c_str(), "W0", 0), -1); });
    EXPECT_EQ(err.substr(0, 6), "100245");
    // Exactly 255 bytes still fits.
    std::string fits(252, 'f');
    // "W0/" takes 3 bytes, and 3 + 252 = 255.
    EXPECT_EQ(NormalizeObjectPath(out, fits.c_str(), "W0", 0), 0);
    EXPECT_EQ(std::strlen(out), 255u);
}

TEST_F(ObjectTreeTest, GroupAndLeafOfOneNameAreFoundByMode) {
    // The leaf is created first but has the larger key, so a mode 2 lookup that followed creation
    // order would wrongly return it.
    ObjectNode* leaf = CreateObjectNode(root, "x", 0, 5);
    ObjectNode* group = CreateObjectNode(root, "x", 1, 1);
    ASSERT_TRUE(leaf && group);
    EXPECT_EQ(FindObjectByPath(root, "x", 0), leaf);
    EXPECT_EQ(FindObjectByPath(root, "x", 1), group);
    EXPECT_EQ(FindObjectByPath(root, "x", 2), group);  // key 1 comes first in the list
    EXPECT_EQ(FindObjectByPath(root, "X", 2), nullptr); // names are case-sensitive
    // The path has to descend through the group "x"; the leaf of the same name cannot be the
    // parent.
    ObjectNode* child = CreateObjectNode(root, "x/y", 0, 0);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parent, group);
    EXPECT_EQ(FindObjectByPath(root, "x/y", 0), child);
    // The length 1 limits the comparison to "x", so a segment can be looked up inside a longer
    // path without being copied out.
    EXPECT_EQ(FindChildGroup(root, "xyz", 1), group);
}

TEST_F(ObjectTreeTest, InsertionOrderByKeyThenInsertion) {
    ObjectNode* a = CreateObjectNode(root, "a", 0, 5);
    ObjectNode* b = CreateObjectNode(root, "b", 0, 1);
    ObjectNode* c = CreateObjectNode(root, "c", 0, 5);
    ObjectNode* d = CreateObjectNode(root, "d", 0, 3);
    // The keys 5, 1, 5, 3 give the order b, d, a, c: a stays before c because equal keys keep
    // their insertion order. Positions count from 1, and zero or a negative position answers with
    // the first child.
    EXPECT_EQ(root->childCount, 4);
    EXPECT_EQ(FindNthChild(root, 1), b);
    EXPECT_EQ(FindNthChild(root, 2), d);
    EXPECT_EQ(FindNthChild(root, 3), a);
    EXPECT_EQ(FindNthChild(root, 4), c);
    EXPECT_EQ(FindNthChild(root, 5), nullptr);
    EXPECT_EQ(FindNthChild(root, 0), b);
    EXPECT_EQ(FindNthChild(root, -3), b);
    EXPECT_EQ(root->lastChild, c);
    EXPECT_EQ(c->previous, a);
    // Signed keys: a negative key goes first.
    ObjectNode* e = CreateObjectNode(root, "e", 0, INT64_MIN);
    EXPECT_EQ(root->firstChild, e);
    // Reordering moves the node from one end to the other without changing the child count. At
    // these extremes, comparing keys by subtraction would overflow.
    ReorderObjectNode(e, INT64_MAX);
    EXPECT_EQ(root->lastChild, e);
    EXPECT_EQ(root->childCount, 5);
}

TEST_F(ObjectTreeTest, UnlinkKeepsListConsistent) {
    ObjectNode* only = CreateObjectNode(root, "only", 0, 0);
    UnlinkObjectNode(only);
    EXPECT_EQ(root->childCount, 0);
    EXPECT_EQ(root->firstChild, nullptr);
    EXPECT_EQ(root->lastChild, nullptr);
    UnlinkObjectNode(only);  // a second unlink touches nothing
    EXPECT_EQ(root->childCount, 0);
    // Once unlinked, a node is no longer reached by freeing the root, so the test owns it.
    FreeObjectNode(only);
    UnlinkObjectNode(nullptr);

    ObjectNode* a = CreateObjectNode(root, "a", 0, 1);
    ObjectNode* b = CreateObjectNode(root, "b", 0, 2);
    ObjectNode* c = CreateObjectNode(root, "c", 0, 3);
    // Removing the first and then the last child covers both ends, where the parent's own pointers
    // must move as well as the neighbour's link.
    UnlinkObjectNode(a);
    EXPECT_EQ(root->firstChild, b);
    EXPECT_EQ(b->previous, nullptr);
    UnlinkObjectNode(c);
    EXPECT_EQ(root->lastChild, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(root->childCount, 1);
    FreeObjectNode(a);
    FreeObjectNode(c);
}

TEST_F(ObjectTreeTest, MissingGroupLookupIsSilentCreationIsReported) {
    CreateObjectNode(root, "W0", 1, 0);
    // The loaded text gives the report a %s to fill, which lets the check below see that the
    // missing group is named.
    g_errorState.errorTextTable.push_back({100230, "no group %s"});
    std::string err = CaptureReports([&] { EXPECT_EQ(FindObjectByPath(root, "W0/missing/x", 2), nullptr); });
    EXPECT_EQ(err, "");
    err = CaptureReports([&] { EXPECT_EQ(CreateObjectNode(root, "W0/missing/x", 0, 0), nullptr); });
    EXPECT_EQ(err.substr(0, 6), "100230");
    EXPECT_NE(err.find("missing"), std::string::npos);
    // The first child is "W0": the failed creation must not leave a partial node in it.
    EXPECT_EQ(root->firstChild->childCount, 0);
    err = CaptureReports([&] { EXPECT_EQ(CreateObjectNode(root, nullptr, 0, 0), nullptr); });
    EXPECT_EQ(err.substr(0, 6), "900020");
    // This fixture does not clear the text table, so the entry would otherwise stay for later
    // tests.
    g_errorState.errorTextTable.clear();
}

// A parent with many children answers through its index: every answer must be the one the
// plain list gives. A simple model (a vector kept in list order) follows a long random run of
// inserts, reorders, unlinks, name swaps and lookups, with few distinct keys and names so that
// equal keys and duplicate names (which creation allows) are common.
TEST_F(ObjectTreeTest, ManyChildrenAnswerAsTheListDoes) {
    std::vector<ObjectNode*> model;  // the expected list order
    std::vector<ObjectNode*> unlinked;
    std::minstd_rand random(7);  // a fixed run, the same every time
    auto next = [&](uint32_t range) { return uint32_t(random() % range); };
    auto NameOf = [](uint32_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "n%u", unsigned(n));
        return std::string(text);
    };
    // Steps past equal keys before inserting, so a new node lands after its equals: 0 put into -1,
    // 0, 0, 2 goes to index 3.
    auto insertModel = [&](ObjectNode* node, int64_t key) {
        auto at = model.begin();
        while (at != model.end() && (*at)->orderKey <= key) ++at;
        model.insert(at, node);
    };
    // Mode 2 accepts either kind, mode 1 groups and mode 0 leaves; the first match in list order
    // wins, which settles duplicate names.
    auto firstNamed = [&](const std::string& name, int mode) -> ObjectNode* {
        for (ObjectNode* n : model) {
            const bool kind = mode == 2 || (mode == 1) == (n->isGroup != 0);
            if (kind && std::string(n->name, size_t(n->nameLength)) == name) return n;
        }
        return nullptr;
    };
    for (int step = 0; step < 6000; step++) {
        const uint32_t what = next(10);
        // Below 20 nodes each step inserts, so the list is never empty after step 0. The random
        // picks below depend on that, since a range of 0 would divide by zero.
        if (what < 4 || model.size() < 20) {
            const std::string name = NameOf(next(60));
            // Nine possible keys, -4 to 4, over many nodes make ties frequent.
            const int64_t key = int64_t(next(9)) - 4;
            const int group = int(next(4) == 0);
            ObjectNode* node = CreateObjectNode(root, name.c_str(), group, key);
            ASSERT_NE(node, nullptr);
            insertModel(node, key);
        } else if (what == 4) {
            ObjectNode* node = model[next(uint32_t(model.size()))];
            const int64_t key = int64_t(next(9)) - 4;
            // The node leaves the model before it is inserted again, so even an unchanged key
            // moves it behind its equals, as the tree must do too.
            model.erase(std::find(model.begin(), model.end(), node));
            ReorderObjectNode(node, key);
            insertModel(node, key);
        } else if (what == 5) {
            ObjectNode* node = model[next(uint32_t(model.size()))];
            model.erase(std::find(model.begin(), model.end(), node));
            UnlinkObjectNode(node);
            unlinked.push_back(node);
        } else if (what == 6) {
            // Both picks may be the same node. The model needs no update: it holds pointers, reads
            // names from the nodes, and its order depends on keys alone.
            SwapObjectNodeNames(model[next(uint32_t(model.size()))], model[next(uint32_t(model.size()))]);
        } else {
            const std::string name = NameOf(next(60));
            for (int mode = 0; mode < 3; mode++)
                ASSERT_EQ(FindObjectByPath(root, name.c_str(), mode), firstNamed(name, mode))
                    << "step " << step << " name " << name << " mode " << mode;
            ASSERT_EQ(FindChildGroup(root, name.c_str(), name.size()), firstNamed(name, 1));
        }
        ASSERT_EQ(root->childCount, int32_t(model.size()));
        if (step % 97 == 0) {
            // The whole list, by links and by position asked from the last down (the scheduler's
            // walk), then a few positions at random.
            ObjectNode* c = root->firstChild;
            for (size_t i = 0; i < model.size(); i++, c = c->next) ASSERT_EQ(c, model[i]) << "step " << step;
            ASSERT_EQ(c, nullptr);
            ASSERT_EQ(root->lastChild, model.back());
            for (int k = int(model.size()); k >= 1; k--) ASSERT_EQ(FindNthChild(root, k), model[size_t(k - 1)]);
            for (int i = 0; i < 20; i++) {
                // k runs from 0 to one past the last position: 0 answers like 1, and size + 1 must
                // give null.
                const int k = int(next(uint32_t(model.size()) + 2));
                ASSERT_EQ(FindNthChild(root, k), k == 0 ? model[0] : size_t(k) <= model.size() ? model[size_t(k - 1)] : nullptr);
            }
        }
    }
    for (ObjectNode* n : unlinked) FreeObjectNode(n);
}

int freed = 0;
// The payload must have come from new int, because it is deleted as one.
void CountFree(void* p) { ++freed; delete static_cast<int*>(p); }

TEST_F(ObjectTreeTest, FreeingASubtreeFreesPayloads) {
    freed = 0;
    ObjectNode* g = CreateObjectNode(root, "g", 1, 0);
    ObjectNode* x = CreateObjectNode(root, "g/x", 0, 0);
    ObjectNode* y = CreateObjectNode(root, "g/y", 1, 0);
    for (ObjectNode* n : {g, x, y}) {
        n->payload = new int(1);
        n->payloadFree = CountFree;
    }
    // The group is still linked when freed, so the call must also take it out of the root's list,
    // as the child count below shows.
    FreeObjectNode(g);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(root->childCount, 0);
}

int rootPayloads = 0, firstPayloads = 0;
// Returning 0 reports success; a nonzero isRoot tells the root's call from that of the first
// child.
int CountPayload(ObjectNode* node, int isRoot) { (isRoot ? rootPayloads : firstPayloads)++; return 0; }

TEST(ObjectTrees, StartUpTrees) {
    rootPayloads = firstPayloads = 0;
    RegisterTreePayloadConstructor(TREE_SOUNDS, CountPayload);
    ASSERT_EQ(CreateObjectTrees(), 0);
    // The registration is global and outlasts the trees, so it is withdrawn as soon as they are
    // built.
    RegisterTreePayloadConstructor(TREE_SOUNDS, nullptr);
    EXPECT_EQ(rootPayloads, 1);
    EXPECT_EQ(firstPayloads, 1);
    EXPECT_STREQ(TreeCurrentPath(TREE_LAYERS), "W0");
    EXPECT_STREQ(TreeCurrentPath(TREE_MENUS), "M0");
    EXPECT_STREQ(TreeCurrentPath(TREE_TASKS), "");
    EXPECT_STREQ(TreeCurrentPath(TREE_SOUNDS), "S0");
    ObjectNode* w0 = FindObjectByPath(TreeRoot(TREE_LAYERS), "W0", 1);
    ASSERT_TRUE(w0);
    EXPECT_EQ(w0->orderKey, 1);
    ObjectNode* sys = FindObjectByPath(TreeRoot(TREE_TASKS), "SYSTEM", 0);
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->orderKey, 100);
    // Mode 1 asks for a group, and an empty path finds the child whose name is empty, not the root
    // itself.
    ObjectNode* empty = FindObjectByPath(TreeRoot(TREE_TASKS), "", 1);
    ASSERT_TRUE(empty);
    EXPECT_EQ(TreeRoot(TREE_TASKS)->firstChild, empty);  // equal keys: inserted first stays first
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_MENUS), "M0", 1)->orderKey, 0);
    EXPECT_EQ(FindObjectByPath(TreeRoot(TREE_SOUNDS), "S0", 1)->orderKey, 1);
    FreeObjectTrees();
    // Freeing is the record's reset: no root and no current path survive it.
    EXPECT_EQ(TreeRoot(TREE_LAYERS), nullptr);
    EXPECT_EQ(TreeRoot(TREE_MENUS), nullptr);
    EXPECT_EQ(TreeRoot(TREE_TASKS), nullptr);
    EXPECT_EQ(TreeRoot(TREE_SOUNDS), nullptr);
    EXPECT_STREQ(TreeCurrentPath(TREE_LAYERS), "");
    EXPECT_STREQ(TreeCurrentPath(TREE_MENUS), "");
    EXPECT_STREQ(TreeCurrentPath(TREE_SOUNDS), "");
    EXPECT_EQ(TreeRoot(TREE_LAYERS), nullptr);
}

}  // namespace
