/*
 * Implements the locked parts of the item model: a filter's constant bytes, an item's tick and
 * render callbacks, and the counted references that items hold to an anchor texture and a filter.
 * Each kind of state has a mutex of its own. Every setter adds a reference to the new object
 * before releasing the old one, and the getter adds one for its caller. A transition item ticks
 * its two attached items before its own callback, all under its attach lock.
 */
#include "graphics/graphics-item.h"

#include <algorithm>
#include <cstring>

void GraphicsFilter::update_constants(const void* data, uint32_t size) {
    ScopedLock<GraphicsMutex> guard(constants_lock_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data with a nonzero size would read through a null pointer; a size of 0 turns the
    // assign into an empty range, so the constants are emptied.
    if (!bytes)
        size = 0;
    constants_.assign(bytes, bytes + size);
}

uint32_t GraphicsFilter::read_constants(void* buffer, uint32_t size) {
    ScopedLock<GraphicsMutex> guard(constants_lock_);
    if (!buffer)
        return 0;
    // With 16 bytes stored, a 64-byte buffer gets 16 and an 8-byte buffer gets 8; the return value
    // tells the caller how many bytes are valid.
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(constants_.size()));
    if (n)
        memcpy(buffer, constants_.data(), n);
    return n;
}

GraphicsItem::~GraphicsItem() {
    GraphicsCountObject::Release(&rotate_anchor_texture_);
}

void GraphicsItem::tick() {
    ScopedLock<GraphicsMutex> guard(callback_lock_);
    if (tick_callback_)
        tick_callback_(tick_user_);
}

void GraphicsItem::draw() {
    call_render_callback();
}

void GraphicsItem::call_render_callback() {
    ScopedLock<GraphicsMutex> guard(callback_lock_);
    if (render_callback_)
        render_callback_(render_user_);
}

void GraphicsItem::set_rotate_anchor_texture(GraphicsTexture* texture) {
    ScopedLock<GraphicsMutex> guard(anchor_lock_);
    // The reference is added before the old one is released: setting the texture already held
    // would otherwise free it before it is stored.
    if (texture)
        texture->AddRef();
    GraphicsCountObject::Release(&rotate_anchor_texture_);
    rotate_anchor_texture_ = texture;
}

void GraphicsItem::set_tick_callback(Callback callback, void* user) {
    ScopedLock<GraphicsMutex> guard(callback_lock_);
    tick_callback_ = callback;
    tick_user_ = user;
}

void GraphicsItem::set_render_callback(Callback callback, void* user) {
    ScopedLock<GraphicsMutex> guard(callback_lock_);
    render_callback_ = callback;
    render_user_ = user;
}

GraphicsTexItem::~GraphicsTexItem() {
    GraphicsCountObject::Release(&filter_);
}

GraphicsFilter* GraphicsTexItem::get_filter() {
    ScopedLock<GraphicsMutex> guard(filter_lock_);
    // The reference is taken under the lock so a concurrent set_filter cannot release the filter
    // between the read and the AddRef; the caller must release it.
    if (filter_)
        filter_->AddRef();
    return filter_;
}

void GraphicsTexItem::set_filter(GraphicsFilter* filter) {
    ScopedLock<GraphicsMutex> guard(filter_lock_);
    if (filter)
        filter->AddRef();
    GraphicsCountObject::Release(&filter_);
    filter_ = filter;
}

void GraphicsTransItem::tick() {
    // Holding the attach lock over the ticks keeps attach from swapping from_ and to_ halfway
    // through.
    ScopedLock<GraphicsMutex> guard(attach_lock_);
    if (from_)
        from_->tick();
    if (to_)
        to_->tick();
    GraphicsItem::tick();
}

void GraphicsTransItem::attach(GraphicsItem* from, GraphicsItem* to) {
    ScopedLock<GraphicsMutex> guard(attach_lock_);
    from_ = from;
    to_ = to;
}

void GraphicsTransItem::set_trans_name(const char* name) {
    ScopedLock<GraphicsMutex> guard(name_lock_);
    // Constructing a std::string from null is undefined, so null is stored as an empty name.
    name_ = name ? name : "";
}

std::string GraphicsTransItem::trans_name() {
    ScopedLock<GraphicsMutex> guard(name_lock_);
    return name_;
}
