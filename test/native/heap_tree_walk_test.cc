/*
 * Walks synthetic trees with WalkTree and compares the recorded (node, parent) pairs with the
 * expected order. The walk keeps its pending nodes on a stack that the caller owns and may reuse.
 * It visits the nodes below the root but not the root itself, which shows up only as a parent id.
 */
#include "native_ext/heap/tree_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace spanprof::heap {
namespace {

struct FakeNode {
  uint32_t node_id;
  std::vector<FakeNode*> children;
};

// Owns the nodes of a synthetic tree; deque keeps their addresses stable.
struct FakeTree {
  std::deque<FakeNode> nodes;
  FakeNode* Add(uint32_t id, FakeNode* parent = nullptr) {
    FakeNode* node = &nodes.emplace_back(FakeNode{id, {}});
    if (parent != nullptr) parent->children.push_back(node);
    return node;
  }
};

using Visits = std::vector<std::pair<uint32_t, uint32_t>>;  // (node, parent)

Visits Walk(const FakeNode& root, WalkStack<FakeNode>& stack) {
  Visits visits;
  WalkTree(root, stack, [&](const FakeNode& node, uint32_t parentId) {
    visits.emplace_back(node.node_id, parentId);
  });
  return visits;
}

TEST(HeapTreeWalk, RootWithoutChildrenVisitsNothing) {
  FakeTree tree;
  FakeNode* root = tree.Add(1);
  WalkStack<FakeNode> stack;
  EXPECT_TRUE(Walk(*root, stack).empty());
}

TEST(HeapTreeWalk, EachNodeBeforeItsDescendantsLastSiblingFirst) {
  // 1 has children 2, 3, 4; 2 has 5, 6; 4 has 7, which has 8.
  FakeTree tree;
  FakeNode* root = tree.Add(1);
  FakeNode* n2 = tree.Add(2, root);
  tree.Add(3, root);
  FakeNode* n4 = tree.Add(4, root);
  tree.Add(5, n2);
  tree.Add(6, n2);
  tree.Add(8, tree.Add(7, n4));
  WalkStack<FakeNode> stack;
  // The last child pushed is popped first: 4 comes off before 3 and 2, and its subtree 7, 8 is
  // finished before 3 is visited.
  EXPECT_EQ(Walk(*root, stack),
            (Visits{{4, 1}, {7, 4}, {8, 7}, {3, 1}, {2, 1}, {6, 2}, {5, 2}}));
  EXPECT_TRUE(stack.empty());
}

TEST(HeapTreeWalk, StartsFromAnEmptyStackWhateverWasLeftOnIt) {
  FakeTree tree;
  FakeNode* root = tree.Add(10);
  tree.Add(11, root);
  FakeNode stray{99, {}};
  // Had the walk kept this entry, the pair (99, 98) would show among the visits.
  WalkStack<FakeNode> stack{{&stray, 98}};
  EXPECT_EQ(Walk(*root, stack), (Visits{{11, 10}}));
}

TEST(HeapTreeWalk, DeepChainNeedsNoNativeStackAndReusesStorage) {
  constexpr uint32_t kDepth = 1000000;
  FakeTree tree;
  FakeNode* node = tree.Add(0);
  const FakeNode* root = node;
  for (uint32_t id = 1; id <= kDepth; ++id) node = tree.Add(id, node);
  WalkStack<FakeNode> stack;
  stack.reserve(128);
  const Visits visits = Walk(*root, stack);
  ASSERT_EQ(visits.size(), kDepth);
  for (uint32_t i = 0; i < kDepth; ++i) {
    // Ids follow the chain from 0, so node i + 1 hangs under node i. ASSERT stops at the first
    // mismatch, where EXPECT could print a million.
    ASSERT_EQ(visits[i], std::make_pair(i + 1, i));
  }
  // A chain never holds more than one pending node, so the reserved
  // storage is all the walk needed.
  EXPECT_EQ(stack.capacity(), 128u);
}

}  // namespace
}  // namespace spanprof::heap
