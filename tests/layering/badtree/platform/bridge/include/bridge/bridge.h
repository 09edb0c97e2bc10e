// The bridge of the tree: a header other modules include by its path from include/.
