// Named-object trees: node record, paths, lookup, creation, ordered insertion and freeing.
#include "base/object_tree.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/sjis.h"
#include "base/script_hash.h"

uint8_t g_pathCharFlags[256];

ObjectTrees g_trees;

static TreePayloadFn s_payloadConstructors[TREE_COUNT];

void InitPathCharFlags() {
    std::memset(g_pathCharFlags, 0, sizeof g_pathCharFlags);
    g_pathCharFlags[uint8_t('.')] = 1;
    g_pathCharFlags[uint8_t('/')] = 1;
    g_pathCharFlags[uint8_t(':')] = 1;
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
    if (!g_pathCharFlags[uint8_t('/')]) InitPathCharFlags();
    out[0] = '\0';
    if (!name) name = "";
    if (!currentPath) currentPath = "";
    const size_t curLen = std::strlen(currentPath);
    const size_t nameLen = std::strlen(name);

    bool hasPathChar = false;
    for (const char* p = name; *p; p += SjisCharLength(p)) {
        if (g_pathCharFlags[uint8_t(*p)]) { hasPathChar = true; break; }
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

ObjectNode* FindChildGroup(ObjectNode* parent, const char* name, size_t length) {
    if (!parent) return nullptr;
    const uint32_t want = ObjectNameHash(name, length) | OBJECT_GROUP_BIT;
    for (ObjectNode* c = parent->firstChild; c; c = c->next) {
        if (c->hash == want && size_t(c->nameLength) == length && std::memcmp(c->name, name, length) == 0) return c;
    }
    return nullptr;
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
    const size_t leafLen = std::strlen(leaf);
    const uint32_t h = ObjectNameHash(leaf, leafLen);
    for (ObjectNode* c = group->firstChild; c; c = c->next) {
        bool match;
        if (mode == 0) match = c->hash == h;
        else if (mode == 1) match = c->hash == (h | OBJECT_GROUP_BIT);
        else match = (c->hash & ~OBJECT_GROUP_BIT) == h;
        if (match && size_t(c->nameLength) == leafLen && std::memcmp(c->name, leaf, leafLen) == 0) return c;
    }
    return nullptr;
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

void InsertChildNode(ObjectNode* parent, ObjectNode* node, int64_t orderKey) {
    if (!parent || !node) return;
    node->parent = parent;
    node->orderKey = orderKey;
    if (!parent->firstChild) {
        node->previous = node->next = nullptr;
        parent->firstChild = parent->lastChild = node;
    } else {
        ObjectNode* after = parent->firstChild;
        while (after && after->orderKey <= orderKey) after = after->next;
        if (!after) {  // after the last child
            node->previous = parent->lastChild;
            node->next = nullptr;
            parent->lastChild->next = node;
            parent->lastChild = node;
        } else {  // in front of the first child with a greater key
            node->next = after;
            node->previous = after->previous;
            if (after->previous) after->previous->next = node;
            else parent->firstChild = node;
            after->previous = node;
        }
    }
    parent->childCount++;
}

void UnlinkObjectNode(ObjectNode* node) {
    if (!node || !node->parent) return;
    ObjectNode* parent = node->parent;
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

ObjectNode* FindNthChild(ObjectNode* node, int n) {
    if (!node) return nullptr;
    ObjectNode* c = node->firstChild;
    for (int i = 1; c && i < n; i++) c = c->next;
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
    delete node;
}

void RegisterTreePayloadConstructor(int tree, TreePayloadFn fn) {
    if (tree >= 0 && tree < TREE_COUNT) s_payloadConstructors[tree] = fn;
}

static int AttachPayload(int tree, ObjectNode* node, int isRoot) {
    return s_payloadConstructors[tree] ? s_payloadConstructors[tree](node, isRoot) : 0;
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
    g_trees.layerRoot = MakeTree(TREE_LAYERS, "W0", g_trees.layerCurPath);
    if (!g_trees.layerRoot || AddFirstNode(TREE_LAYERS, g_trees.layerRoot, "W0", 1, 1)) result = -1;
    g_trees.taskRoot = MakeTree(TREE_TASKS, "", g_trees.taskCurPath);
    if (!g_trees.taskRoot || AddFirstNode(TREE_TASKS, g_trees.taskRoot, "", 1, 100) ||
        AddFirstNode(TREE_TASKS, g_trees.taskRoot, "SYSTEM", 0, 100))
        result = -1;
    g_trees.soundRoot = MakeTree(TREE_SOUNDS, "S0", g_trees.soundCurPath);
    if (!g_trees.soundRoot || AddFirstNode(TREE_SOUNDS, g_trees.soundRoot, "S0", 1, 1)) result = -1;
    g_trees.menuRoot = MakeTree(TREE_MENUS, "M0", g_trees.menuCurPath);
    if (!g_trees.menuRoot || AddFirstNode(TREE_MENUS, g_trees.menuRoot, "M0", 1, 0)) result = -1;
    return result;
}

void FreeObjectTrees() {
    FreeObjectNode(g_trees.layerRoot);
    FreeObjectNode(g_trees.menuRoot);
    FreeObjectNode(g_trees.taskRoot);
    FreeObjectNode(g_trees.soundRoot);
    g_trees = ObjectTrees{};
}
