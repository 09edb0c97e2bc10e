#pragma once
// The empty common base of the course-tree nodes and the media items, so that code holding
// either kind (the retired-node bin, the forms' item data) can keep them behind one pointer.

namespace kx {

class BaseData {
public:
    virtual ~BaseData() = default;
};

} // namespace kx
