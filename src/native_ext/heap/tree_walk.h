// Depth-first walk of an allocation call tree without recursion.
//
// Allocation trees can be as deep as the sampled stacks, so the walk keeps
// its pending nodes on a caller-owned stack: a deep tree costs heap memory,
// not native stack, and the stack's storage is reused from walk to walk.
// Any node type with `node_id` and a `children` range of node pointers will
// do, which lets tests drive the walk with plain structs.
#ifndef SPANPROF_HEAP_TREE_WALK_H_
#define SPANPROF_HEAP_TREE_WALK_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace spanprof::heap {

// Pending node and the id of its parent.
template <typename Node>
using WalkStack = std::vector<std::pair<const Node*, uint32_t>>;

// Calls visit(node, parentId) for every node below `root`, each node before
// its descendants and, of siblings, the last child first. The root itself
// is not visited; its children get the root's id as their parent id.
template <typename Node, typename Visit>
void WalkTree(const Node& root, WalkStack<Node>& stack, Visit&& visit) {
  stack.clear();
  for (const Node* child : root.children) stack.emplace_back(child, root.node_id);
  while (!stack.empty()) {
    const auto [node, parentId] = stack.back();
    stack.pop_back();
    visit(*node, parentId);
    for (const Node* child : node->children) stack.emplace_back(child, node->node_id);
  }
}

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_TREE_WALK_H_
