// Nodes a test makes and keeps to the end of the process, as a form keeps the node it shows:
// held, and let go by their owner like replaced nodes, so what the parsers hang below them is
// freed only with them.
#pragma once
#include "data/coursetree.h"

#include <vector>

namespace kxtest {

template <typename Node>
Node *keptNode(Node *node)
{
    // A global root, so leak checkers see the nodes as reachable.
    static auto *held = new std::vector<kx2::NodeRef<kx2::CourseDataBase>>;
    held->emplace_back(node);
    kx2::retire(node);
    return node;
}

} // namespace kxtest
