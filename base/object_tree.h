// The named-object trees: layers, menu definitions, script tasks and sounds are nodes of four
// trees addressed by slash-separated paths. This unit owns the node record, path normalisation
// against a tree's current path, lookup, creation, ordered insertion, unlinking and freeing.
// Payloads belong to the subsystem of each tree; a node only carries a pointer and, when the
// owner sets one, the function that frees it.
#pragma once

#include "base/error_report.h"

#include <cstddef>
#include <cstdint>

constexpr size_t OBJECT_PATH_SIZE = 256;  // every path buffer; joined paths hold at most 255 bytes
constexpr uint32_t OBJECT_GROUP_BIT = 0x80000000u;

struct ObjectNode;
struct ObjectChildIndex;
using PayloadFreeFn = void (*)(void* payload);

struct ObjectNode {
    ObjectNode* firstChild = nullptr;
    ObjectNode* lastChild = nullptr;
    ObjectNode* previous = nullptr;
    ObjectNode* next = nullptr;
    ObjectNode* parent = nullptr;     // set on insertion; null for a root or an unlinked node
    char* name = nullptr;             // owned, NUL-terminated, one path component
    int32_t nameLength = 0;
    uint32_t hash = 0;                // low 31 bits: name hash; bit 31: group
    int32_t childCount = 0;
    int64_t orderKey = 0;             // children lie in ascending key order
    uint8_t isGroup = 0;
    void* payload = nullptr;
    PayloadFreeFn payloadFree = nullptr;  // set by the payload's owner; called by FreeObjectNode
    // When this node was last inserted: among children of equal key, the smaller came first, so
    // (orderKey, insertOrder) is the node's place in its parent's list.
    uint64_t insertOrder = 0;
    // A parent with many children keeps an index of them by name hash, by key and by position,
    // so that lookups, inserts and the scheduler's walk by position do not grow with the number
    // of siblings. Private to this unit; null for small parents.
    ObjectChildIndex* childIndex = nullptr;
};

// Fills the table of the characters that make a name a path ('.', '/' and ':'); idempotent.
void InitPathCharFlags();

// The 31-bit name hash of length bytes at name (group bit clear).
uint32_t ObjectNameHash(const char* name, size_t length);

// Writes the absolute path of name into out (OBJECT_PATH_SIZE bytes). Returns 1 when the path
// names a group (its trailing '/' removed), 0 for a leaf, -1 after a fatal report (a space in a
// name that goes the long way without allowSpaces, or a path longer than 255 bytes).
int NormalizeObjectPath(char* out, const char* name, const char* currentPath, int allowSpaces);

// The node at the absolute path under root, or null (no report). Mode 0 finds a leaf, 1 a
// group, 2 either (the first match in list order).
ObjectNode* FindObjectByPath(ObjectNode* root, const char* path, int mode);

// The child group of parent named by the length bytes at name, or null.
ObjectNode* FindChildGroup(ObjectNode* parent, const char* name, size_t length);

// The group that holds the last component of path (root for a one-component path); a missing
// group is reported (100230, fatal) and gives null.
ObjectNode* FindParentGroup(const char* path, ObjectNode* root);

// Creates and inserts the node for the last component of path; null after a report.
ObjectNode* CreateObjectNode(ObjectNode* root, const char* path, int isGroup, int64_t orderKey);

// A detached node (no parent) with the given name, for tree roots; null after a report.
ObjectNode* CreateRootNode(const char* name);

// Links node into parent's children by ascending key (equal keys keep insertion order).
void InsertChildNode(ObjectNode* parent, ObjectNode* node, int64_t orderKey);

// Takes node out of its parent's list; the node stays allocated with its parent cleared.
void UnlinkObjectNode(ObjectNode* node);

// Moves node to a new key within its parent's children.
void ReorderObjectNode(ObjectNode* node, int64_t orderKey);

// Exchanges the names of two nodes (anywhere in a tree); each keeps its own group bit.
void SwapObjectNodeNames(ObjectNode* a, ObjectNode* b);

// The n-th child counted from 1 (n <= 0 gives the first), or null.
ObjectNode* FindNthChild(ObjectNode* node, int n);

// The first child of node, or null (null node too).
inline ObjectNode* FirstChildNode(ObjectNode* node) { return node ? node->firstChild : nullptr; }

// Unlinks node when linked and frees it with its whole subtree, names and payloads.
void FreeObjectNode(ObjectNode* node);

// ---- The four trees --------------------------------------------------------------------------

enum ObjectTreeKind : int { TREE_LAYERS = 0, TREE_MENUS = 1, TREE_TASKS = 2, TREE_SOUNDS = 3, TREE_COUNT = 4 };

// What the other folders use of the four trees: each root and the script's current path in each
// (what a relative path is read against). Each game window's own layer root is its slot of the
// layers' window-root table, a node of the layer tree. The record behind these is this unit's
// own: CreateObjectTrees fills it and FreeObjectTrees is its one reset.

// The root of a tree (null before CreateObjectTrees and after FreeObjectTrees).
ObjectNode* TreeRoot(int tree);
// Hands a tree the root its owner built when start-up did not (the sound thread run alone);
// FreeObjectTrees frees it with the others.
void SetTreeRoot(int tree, ObjectNode* root);
// The tree's current path; never null, empty before the trees exist.
const char* TreeCurrentPath(int tree);
// Replaces the tree's current path, cut to OBJECT_PATH_SIZE - 1 bytes at a character boundary.
void SetTreeCurrentPath(int tree, const char* path);
// The first node under the tree's root (the "W0", "M0", "S0" group or the tasks' group), or null.
inline ObjectNode* FirstTreeNode(int tree) { return FirstChildNode(TreeRoot(tree)); }

// Attaches the payload of a tree's root (isRoot 1) or first node (isRoot 0). Each subsystem
// that owns a tree's payload registers its constructor before CreateObjectTrees runs; returns
// 0 on success, non-zero after its own report. The task tree's constructor is built in.
using TreePayloadFn = int (*)(ObjectNode* node, int isRoot);
void RegisterTreePayloadConstructor(int tree, TreePayloadFn fn);

// Builds the four trees with their roots and first nodes: layers "W0" (key 1), menus "M0"
// (key 0), tasks the empty-named group (key 100) and the leaf "SYSTEM" (key 100), sounds "S0"
// (key 1). Returns 0, or -1 when a node could not be made (already reported).
int CreateObjectTrees();

// Frees the four trees and clears the record, current paths included (shutdown and tests).
void FreeObjectTrees();
