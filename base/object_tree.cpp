// Named-object trees: node record, paths, lookup, creation, ordered insertion and freeing.
#include "base/object_tree.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "base/script_hash.h"

// 1 for '.', '/' and ':'; filled by InitPathCharFlags.
static uint8_t pathCharFlags[256];

// The roots of the four trees and the script's current path in each, by ObjectTreeKind.
struct ObjectTrees {
    ObjectNode* roots[TREE_COUNT] = {};
    char curPaths[TREE_COUNT][OBJECT_PATH_SIZE] = {};
};
static ObjectTrees trees;

static bool IsTreeKind(int tree) { return tree >= 0 && tree < TREE_COUNT; }

ObjectNode* TreeRoot(int tree) { return IsTreeKind(tree) ? trees.roots[tree] : nullptr; }

void SetTreeRoot(int tree, ObjectNode* root) {
    if (IsTreeKind(tree)) trees.roots[tree] = root;
}

const char* TreeCurrentPath(int tree) { return IsTreeKind(tree) ? trees.curPaths[tree] : ""; }

void SetTreeCurrentPath(int tree, const char* path) {
    if (IsTreeKind(tree)) CopySjisBounded(trees.curPaths[tree], OBJECT_PATH_SIZE, path ? path : "");
}

static TreePayloadFn payloadConstructors[TREE_COUNT];

void InitPathCharFlags() {
    std::memset(pathCharFlags, 0, sizeof pathCharFlags);
    pathCharFlags[uint8_t('.')] = 1;
    pathCharFlags[uint8_t('/')] = 1;
    pathCharFlags[uint8_t(':')] = 1;
}

uint32_t ObjectNameHash(const char* name, size_t length) {
    return ScriptNameHash(name, length) & ~OBJECT_GROUP_BIT;
}

// Appends len bytes to out (used bytes *used); false when the result would not fit in 255.
static bool AppendPath(char* out, size_t* used, const char* text, size_t len) {
    if (*used + len > OBJECT_PATH_SIZE - 1) return false;
    std::memcpy(out + *used, text, len);
    *used += len;
    out[*used] = '\0';
    return true;
}

static int ReportPathTooLong(char* out, const char* name) {
    out[0] = '\0';
    ReportScriptErrorFmt(ERR_OBJECT_PATH_LONG, 1, name);
    return -1;
}

int NormalizeObjectPath(char* out, const char* name, const char* currentPath, int allowSpaces) {
    if (!pathCharFlags[uint8_t('/')]) InitPathCharFlags();
    out[0] = '\0';
    if (!name) name = "";
    if (!currentPath) currentPath = "";
    const size_t curLen = std::strlen(currentPath);
    const size_t nameLen = std::strlen(name);

    bool hasPathChar = false;
    for (const char* p = name; *p; p += SjisCharLength(p)) {
        if (pathCharFlags[uint8_t(*p)]) { hasPathChar = true; break; }
    }
    size_t used = 0;
    if (!hasPathChar) {
        // The short way: no space test, as names without path characters are taken as they stand.
        if (curLen && (!AppendPath(out, &used, currentPath, curLen) || !AppendPath(out, &used, "/", 1)))
            return ReportPathTooLong(out, name);
        if (!AppendPath(out, &used, name, nameLen)) return ReportPathTooLong(out, name);
        return 0;
    }

    char work[OBJECT_PATH_SIZE];
    work[0] = '\0';
    size_t workLen = 0;
    if (name[0] == ':') {
        const char* rest = name + 1;
        if (*rest == '/') rest++;
        if (!AppendPath(work, &workLen, rest, std::strlen(rest))) return ReportPathTooLong(out, name);
    } else {
        if (curLen && (!AppendPath(work, &workLen, currentPath, curLen) || !AppendPath(work, &workLen, "/", 1)))
            return ReportPathTooLong(out, name);
        const char* rest = name[0] == '/' ? name + 1 : name;
        if (!AppendPath(work, &workLen, rest, std::strlen(rest))) return ReportPathTooLong(out, name);
    }
    if (workLen == 0) return 0;

    // out never grows beyond the work path, which already fits.
    size_t i = 0;
    while (i < workLen) {
        if (work[i] == '/') {
            out[used++] = '/';
            out[used] = '\0';
            i++;
            continue;
        }
        const size_t start = i;
        while (i < workLen && work[i] != '/') {
            if (work[i] == ' ' && !allowSpaces) {
                out[0] = '\0';
                ReportScriptErrorFmt(ERR_OBJECT_NAME_SPACE, 1, work);
                return -1;
            }
            i += SjisCharLength(work + i);
        }
        if (i > workLen) i = workLen;
        const bool slash = i < workLen;  // the component ends with '/'
        if (slash) i++;
        const size_t compLen = i - start;
        if (slash && compLen == 2 && work[start] == '.') continue;  // "./"
        if (slash && compLen == 3 && work[start] == '.' && work[start + 1] == '.') {  // "../"
            while (used > 0 && out[used - 1] == '/') used--;
            while (used > 0 && out[used - 1] != '/') used--;
            out[used] = '\0';
            continue;
        }
        std::memcpy(out + used, work + start, compLen);
        used += compLen;
        out[used] = '\0';
    }
    if (used > 0 && out[used - 1] == '/') {
        out[--used] = '\0';
        return 1;
    }
    return 0;
}

// ---- The child index -------------------------------------------------------------------------
//
// Scripts may give one group tens of thousands of children (a task per object, a layer per
// particle). The list alone makes every lookup, every insert among equal keys and every step of
// the scheduler's walk by position linear in the siblings, so a game that starts many tasks
// slows down quadratically. A parent that reaches CHILD_INDEX_THRESHOLD children gets an index
// that answers all three in about constant time. The list stays the truth: the index only says
// where to look, and dropping it (no memory) leaves every answer the same, only slower.

constexpr int32_t CHILD_INDEX_THRESHOLD = 16;

struct ObjectChildIndex {
    // The run of children that share one order key; they lie next to each other in the list.
    struct KeyRun {
        ObjectNode* first;
        ObjectNode* last;
        int32_t count;
    };
    std::unordered_multimap<uint32_t, ObjectNode*> byName;  // by the 31-bit name hash
    std::map<int64_t, KeyRun> byKey;
    // The position FindNthChild answered last, while no child has come or gone since.
    ObjectNode* nthNode = nullptr;
    int32_t nthPosition = 0;
};

static std::atomic<uint64_t> insertCounter{0};

static void DropChildIndex(ObjectNode* parent) {
    delete parent->childIndex;
    parent->childIndex = nullptr;
}

static void BuildChildIndex(ObjectNode* parent) {
    auto* index = new (std::nothrow) ObjectChildIndex();
    if (!index) return;
    parent->childIndex = index;
    try {
        index->byName.reserve(size_t(parent->childCount) * 2);
        for (ObjectNode* c = parent->firstChild; c; c = c->next) {
            index->byName.emplace(c->hash & ~OBJECT_GROUP_BIT, c);
            auto [run, added] = index->byKey.try_emplace(c->orderKey, ObjectChildIndex::KeyRun{c, c, 0});
            run->second.last = c;
            run->second.count++;
        }
    } catch (const std::bad_alloc&) {
        DropChildIndex(parent);
    }
}

static void ForgetIndexedName(ObjectChildIndex* index, ObjectNode* node) {
    auto [it, end] = index->byName.equal_range(node->hash & ~OBJECT_GROUP_BIT);
    for (; it != end; ++it) {
        if (it->second == node) {
            index->byName.erase(it);
            return;
        }
    }
}

// Whether a child's stored hash answers a lookup of the 31-bit hash h in mode (0 leaf, 1 group,
// 2 either).
static bool HashMatches(uint32_t stored, uint32_t h, int mode) {
    if (mode == 0) return stored == h;
    if (mode == 1) return stored == (h | OBJECT_GROUP_BIT);
    return (stored & ~OBJECT_GROUP_BIT) == h;
}

// Whether a comes before b in their parent's list.
static bool ListsBefore(const ObjectNode* a, const ObjectNode* b) {
    return a->orderKey != b->orderKey ? a->orderKey < b->orderKey : a->insertOrder < b->insertOrder;
}

// The first child of parent in list order named by the length bytes at name, in mode.
static ObjectNode* FindChild(ObjectNode* parent, const char* name, size_t length, int mode) {
    const uint32_t h = ObjectNameHash(name, length);
    if (ObjectChildIndex* index = parent->childIndex) {
        ObjectNode* found = nullptr;
        auto [it, end] = index->byName.equal_range(h);
        for (; it != end; ++it) {
            ObjectNode* c = it->second;
            if (HashMatches(c->hash, h, mode) && size_t(c->nameLength) == length &&
                std::memcmp(c->name, name, length) == 0 && (!found || ListsBefore(c, found)))
                found = c;
        }
        return found;
    }
    for (ObjectNode* c = parent->firstChild; c; c = c->next) {
        if (HashMatches(c->hash, h, mode) && size_t(c->nameLength) == length &&
            std::memcmp(c->name, name, length) == 0)
            return c;
    }
    return nullptr;
}

ObjectNode* FindChildGroup(ObjectNode* parent, const char* name, size_t length) {
    if (!parent) return nullptr;
    return FindChild(parent, name, length, 1);
}

// Offset just past the last '/' of path, stepping over double-byte characters.
static size_t LastComponentStart(const char* path) {
    size_t start = 0;
    for (size_t i = 0; path[i];) {
        if (path[i] == '/') {
            start = i + 1;
            i++;
        } else {
            i += SjisCharLength(path + i);
        }
    }
    return start;
}

ObjectNode* FindObjectByPath(ObjectNode* root, const char* path, int mode) {
    if (!root || !path) return nullptr;
    ObjectNode* group = root;
    const char* comp = path;
    const size_t leafStart = LastComponentStart(path);
    while (size_t(comp - path) < leafStart) {
        const char* slash = std::strchr(comp, '/');
        if (!slash) break;
        group = FindChildGroup(group, comp, size_t(slash - comp));
        if (!group) return nullptr;
        comp = slash + 1;
    }
    const char* leaf = path + leafStart;
    return FindChild(group, leaf, std::strlen(leaf), mode);
}

ObjectNode* FindParentGroup(const char* path, ObjectNode* root) {
    if (!path || !root) return nullptr;
    ObjectNode* group = root;
    const size_t leafStart = LastComponentStart(path);
    const char* comp = path;
    while (size_t(comp - path) < leafStart) {
        const char* slash = std::strchr(comp, '/');
        if (!slash) break;
        ObjectNode* next = FindChildGroup(group, comp, size_t(slash - comp));
        if (!next) {
            char missing[OBJECT_PATH_SIZE];
            size_t len = size_t(slash - comp);
            if (len >= sizeof missing) len = sizeof missing - 1;
            std::memcpy(missing, comp, len);
            missing[len] = '\0';
            ReportScriptErrorFmt(ERR_OBJECT_NO_GROUP, 1, missing);
            return nullptr;
        }
        group = next;
        comp = slash + 1;
    }
    return group;
}

static ObjectNode* AllocNode(const char* name, size_t len, int isGroup) {
    ObjectNode* node = new (std::nothrow) ObjectNode();
    char* copy = node ? static_cast<char*>(std::malloc(len + 1)) : nullptr;
    if (!node || !copy) {
        delete node;
        ReportError(ERR_NO_MEMORY, 1);
        return nullptr;
    }
    std::memcpy(copy, name, len);
    copy[len] = '\0';
    node->name = copy;
    node->nameLength = int32_t(len);
    node->isGroup = isGroup ? 1 : 0;
    node->hash = ObjectNameHash(name, len) | (isGroup ? OBJECT_GROUP_BIT : 0);
    return node;
}

ObjectNode* CreateObjectNode(ObjectNode* root, const char* path, int isGroup, int64_t orderKey) {
    if (!path) {
        ReportError(ERR_OBJECT_NO_PATH, 1);
        return nullptr;
    }
    ObjectNode* parent = FindParentGroup(path, root);
    if (!parent) return nullptr;
    const char* leaf = path + LastComponentStart(path);
    ObjectNode* node = AllocNode(leaf, std::strlen(leaf), isGroup);
    if (!node) return nullptr;
    InsertChildNode(parent, node, orderKey);
    return node;
}

ObjectNode* CreateRootNode(const char* name) {
    if (!name) name = "";
    ObjectNode* node = AllocNode(name, std::strlen(name), 1);
    return node;
}

// Links node into parent's list in front of before, or last when before is null.
static void LinkChildBefore(ObjectNode* parent, ObjectNode* node, ObjectNode* before) {
    if (!before) {
        node->previous = parent->lastChild;
        node->next = nullptr;
        if (parent->lastChild) parent->lastChild->next = node;
        else parent->firstChild = node;
        parent->lastChild = node;
    } else {
        node->next = before;
        node->previous = before->previous;
        if (before->previous) before->previous->next = node;
        else parent->firstChild = node;
        before->previous = node;
    }
}

void InsertChildNode(ObjectNode* parent, ObjectNode* node, int64_t orderKey) {
    if (!parent || !node) return;
    node->parent = parent;
    node->orderKey = orderKey;
    node->insertOrder = insertCounter.fetch_add(1, std::memory_order_relaxed);
    // In front of the first child with a greater key: equal keys keep insertion order.
    if (ObjectChildIndex* index = parent->childIndex) {
        auto run = index->byKey.find(orderKey);
        ObjectNode* before = nullptr;
        if (run != index->byKey.end()) {
            before = run->second.last->next;
        } else {
            auto greater = index->byKey.upper_bound(orderKey);
            if (greater != index->byKey.end()) before = greater->second.first;
        }
        LinkChildBefore(parent, node, before);
        index->nthNode = nullptr;
        try {
            if (run != index->byKey.end()) {
                run->second.last = node;
                run->second.count++;
            } else {
                index->byKey.emplace(orderKey, ObjectChildIndex::KeyRun{node, node, 1});
            }
            index->byName.emplace(node->hash & ~OBJECT_GROUP_BIT, node);
        } catch (const std::bad_alloc&) {
            DropChildIndex(parent);
        }
    } else if (parent->lastChild && parent->lastChild->orderKey <= orderKey) {
        LinkChildBefore(parent, node, nullptr);  // the common case: keys given in rising order
    } else {
        ObjectNode* before = parent->firstChild;
        while (before && before->orderKey <= orderKey) before = before->next;
        LinkChildBefore(parent, node, before);
    }
    parent->childCount++;
    if (!parent->childIndex && parent->childCount >= CHILD_INDEX_THRESHOLD) BuildChildIndex(parent);
}

void UnlinkObjectNode(ObjectNode* node) {
    if (!node || !node->parent) return;
    ObjectNode* parent = node->parent;
    if (ObjectChildIndex* index = parent->childIndex) {
        auto run = index->byKey.find(node->orderKey);
        if (run != index->byKey.end()) {
            if (--run->second.count == 0) {
                index->byKey.erase(run);
            } else {
                if (run->second.first == node) run->second.first = node->next;
                if (run->second.last == node) run->second.last = node->previous;
            }
        }
        ForgetIndexedName(index, node);
        index->nthNode = nullptr;
    }
    if (parent->firstChild == node) parent->firstChild = node->next;
    if (parent->lastChild == node) parent->lastChild = node->previous;
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    parent->childCount--;
    // Clearing the parent keeps a second unlink (or a free after an unlink) from touching the
    // old parent's list; the sibling links stay so that a caller walking the list can go on.
    node->parent = nullptr;
}

void ReorderObjectNode(ObjectNode* node, int64_t orderKey) {
    if (!node || !node->parent) return;
    ObjectNode* parent = node->parent;
    UnlinkObjectNode(node);
    InsertChildNode(parent, node, orderKey);
}

void SwapObjectNodeNames(ObjectNode* a, ObjectNode* b) {
    if (!a || !b || a == b) return;
    ObjectChildIndex* indexA = a->parent ? a->parent->childIndex : nullptr;
    ObjectChildIndex* indexB = b->parent ? b->parent->childIndex : nullptr;
    if (indexA) ForgetIndexedName(indexA, a);
    if (indexB) ForgetIndexedName(indexB, b);
    std::swap(a->name, b->name);
    std::swap(a->nameLength, b->nameLength);
    const uint32_t hashA = a->hash, hashB = b->hash;
    a->hash = (hashB & ~OBJECT_GROUP_BIT) | (hashA & OBJECT_GROUP_BIT);
    b->hash = (hashA & ~OBJECT_GROUP_BIT) | (hashB & OBJECT_GROUP_BIT);
    try {
        if (indexA) indexA->byName.emplace(a->hash & ~OBJECT_GROUP_BIT, a);
    } catch (const std::bad_alloc&) {
        DropChildIndex(a->parent);
    }
    try {
        if (indexB && b->parent->childIndex) indexB->byName.emplace(b->hash & ~OBJECT_GROUP_BIT, b);
    } catch (const std::bad_alloc&) {
        DropChildIndex(b->parent);
    }
}

ObjectNode* FindNthChild(ObjectNode* node, int n) {
    if (!node) return nullptr;
    if (n <= 1 || !node->childIndex) {
        ObjectNode* c = node->firstChild;
        for (int i = 1; c && i < n; i++) c = c->next;
        return c;
    }
    if (n > node->childCount) return nullptr;
    // Walk from whichever known place is nearest: the first child, the last, or the position
    // answered last (the scheduler asks for every position in turn, from the last down).
    ObjectChildIndex* index = node->childIndex;
    ObjectNode* c = node->firstChild;
    int32_t at = 1;
    if (node->childCount - n < n - at) {
        c = node->lastChild;
        at = node->childCount;
    }
    if (index->nthNode && std::abs(index->nthPosition - n) < std::abs(at - n)) {
        c = index->nthNode;
        at = index->nthPosition;
    }
    for (; at < n; at++) c = c->next;
    for (; at > n; at--) c = c->previous;
    index->nthNode = c;
    index->nthPosition = n;
    return c;
}

void FreeObjectNode(ObjectNode* node) {
    if (!node) return;
    UnlinkObjectNode(node);
    ObjectNode* c = node->firstChild;
    while (c) {
        ObjectNode* next = c->next;
        c->parent = nullptr;  // its list is going away with node
        FreeObjectNode(c);
        c = next;
    }
    if (node->payload && node->payloadFree) node->payloadFree(node->payload);
    std::free(node->name);
    delete node->childIndex;
    delete node;
}

void RegisterTreePayloadConstructor(int tree, TreePayloadFn fn) {
    if (tree >= 0 && tree < TREE_COUNT) payloadConstructors[tree] = fn;
}

static int AttachPayload(int tree, ObjectNode* node, int isRoot) {
    return payloadConstructors[tree] ? payloadConstructors[tree](node, isRoot) : 0;
}

static ObjectNode* MakeTree(int tree, const char* curPath, char* curPathOut) {
    ObjectNode* root = CreateRootNode("");
    if (!root) return nullptr;
    CopySjisBounded(curPathOut, OBJECT_PATH_SIZE, curPath);
    AttachPayload(tree, root, 1);
    return root;
}

static int AddFirstNode(int tree, ObjectNode* root, const char* path, int isGroup, int64_t key) {
    ObjectNode* node = CreateObjectNode(root, path, isGroup, key);
    if (!node) return -1;
    return AttachPayload(tree, node, 0) ? -1 : 0;
}

int CreateObjectTrees() {
    InitPathCharFlags();
    FreeObjectTrees();
    int result = 0;
    // Built in the order the engine always made them: layers, tasks, sounds, menus.
    static const struct { int tree; const char* first; int isGroup; int64_t key; } order[] = {
        {TREE_LAYERS, "W0", 1, 1}, {TREE_TASKS, "", 1, 100}, {TREE_SOUNDS, "S0", 1, 1}, {TREE_MENUS, "M0", 1, 0}};
    for (const auto& t : order) {
        const char* curPath = t.tree == TREE_TASKS ? "" : t.first;
        ObjectNode* root = MakeTree(t.tree, curPath, trees.curPaths[t.tree]);
        trees.roots[t.tree] = root;
        bool failed = !root || AddFirstNode(t.tree, root, t.first, t.isGroup, t.key);
        if (!failed && t.tree == TREE_TASKS) failed = AddFirstNode(TREE_TASKS, root, "SYSTEM", 0, 100);
        if (failed) result = -1;
    }
    return result;
}

void FreeObjectTrees() {
    for (ObjectNode* root : trees.roots) FreeObjectNode(root);
    trees = ObjectTrees{};
}
