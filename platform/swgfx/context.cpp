// The immediate context: per-thread pipeline state, clears, copies, maps and the rasteriser.
//
// Rasterisation rules (fixed so that every run gives the same bytes): vertices snap to 1/256
// of a pixel; a pixel is covered when its centre (x + 0.5, y + 0.5) lies inside the triangle or
// on a top or left edge; depth is clipped to the viewport's [min, max] and tested "less" with
// writes; colour is blended source alpha over inverse source alpha, alpha one plus one
// (saturated), and stored by rounding to the nearest 8-bit value.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure-hook.h"
#include "swgfx/swgfx.h"
#include "textured-effect.h"

namespace swgfx {

struct DeviceContext::State {
    Ref<InputLayout> layout;
    Ref<Buffer> vertex_buffer;
    uint32_t stride = 0;
    uint32_t vertex_offset = 0;
    Ref<Buffer> index_buffer;
    Format index_format = FORMAT_UNKNOWN;
    uint32_t index_offset = 0;
    Topology topology = TOPOLOGY_UNDEFINED;
    Ref<VertexShader> vs;
    Ref<Buffer> vs_constants;
    Ref<PixelShader> ps;
    Ref<Buffer> ps_constants;
    Ref<ShaderResourceView> srv[2];
    Ref<SamplerState> sampler;
    Ref<RenderTargetView> rtv;
    Ref<DepthStencilView> dsv;
    Ref<DepthStencilState> depth_state;
    Ref<BlendState> blend;
    Viewport viewport{0, 0, 0, 0, 0, 0};
};

namespace {

std::atomic<bool> g_fast_paths{true};
std::atomic<uint64_t> g_texel_copies{0};
std::atomic<uint64_t> g_next_thread_id{1};

uint64_t ThreadId() {
    thread_local uint64_t id = g_next_thread_id.fetch_add(1);
    return id;
}

template <typename T>
Ref<T> Share(T* p) {
    return Ref<T>::Share(p);
}

inline float Saturate(float v) {
    // NaN compares false both ways and ends as 0.
    return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
}

inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(Saturate(v) * 255.f + 0.5f);
}

// The 256 values of a byte read as a unit float, b / 255 rounded as the multiply rounds it.
struct UnitTable {
    float value[256];
    UnitTable() {
        for (int b = 0; b < 256; ++b)
            value[b] = static_cast<float>(b) * (1.f / 255.f);
    }
};
const UnitTable kUnit;

inline float FromByte(uint8_t b) {
    return kUnit.value[b];
}

template <Format F>
inline Float4 Decode(const uint8_t* p);
template <>
inline Float4 Decode<FORMAT_R8G8B8A8_UNORM>(const uint8_t* p) {
    return {FromByte(p[0]), FromByte(p[1]), FromByte(p[2]), FromByte(p[3])};
}
template <>
inline Float4 Decode<FORMAT_B8G8R8A8_UNORM>(const uint8_t* p) {
    return {FromByte(p[2]), FromByte(p[1]), FromByte(p[0]), FromByte(p[3])};
}
template <>
inline Float4 Decode<FORMAT_B8G8R8X8_UNORM>(const uint8_t* p) {
    return {FromByte(p[2]), FromByte(p[1]), FromByte(p[0]), 1.f};
}
template <>
inline Float4 Decode<FORMAT_R8G8_UNORM>(const uint8_t* p) {
    return {FromByte(p[0]), FromByte(p[1]), 0.f, 1.f};
}
template <>
inline Float4 Decode<FORMAT_R8_UNORM>(const uint8_t* p) {
    return {FromByte(p[0]), 0.f, 0.f, 1.f};
}
template <>
inline Float4 Decode<FORMAT_D32_FLOAT>(const uint8_t* p) {
    float d;
    memcpy(&d, p, 4);
    return {d, 0.f, 0.f, 1.f};
}

template <Format F>
inline Float4 TexelAs(const Texture2D& texture, uint32_t x, uint32_t y) {
    return Decode<F>(texture.row(y) + size_t(x) * texture.texel_size());
}

// Four floats in one register: texel blends and the output merger work on the four channels at
// once. Each lane does the scalar code's IEEE operations in the same order, so the bytes are the same.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));
using ByteLanes = uint8_t __attribute__((vector_size(4)));

inline Lanes ToLanes(const Float4& c) {
    return Lanes{c.r, c.g, c.b, c.a};
}

inline Float4 FromLanes(Lanes v) {
    return {v[0], v[1], v[2], v[3]};
}

// NaN compares false and ends as 0, as in Saturate.
inline Lanes Saturated(Lanes v) {
#if defined(__SSE2__)
    // maxps gives its second operand where either is NaN; minps the first where it is smaller.
    return reinterpret_cast<Lanes>(
        _mm_min_ps(_mm_max_ps(reinterpret_cast<__m128>(v), _mm_setzero_ps()), _mm_set1_ps(1.f)));
#else
    const Lanes zero = {0.f, 0.f, 0.f, 0.f}, one = {1.f, 1.f, 1.f, 1.f};
    v = v > zero ? v : zero;
    return v < one ? v : one;
#endif
}

// The texel as (R, G, B, A) lanes: the values Decode gives (a byte converted exactly, then the
// one multiply of FromByte).
template <Format F>
inline Lanes DecodeLanes(const uint8_t* p) {
    if constexpr (F == FORMAT_R8G8B8A8_UNORM || F == FORMAT_B8G8R8A8_UNORM || F == FORMAT_B8G8R8X8_UNORM) {
#if defined(__SSE2__)
        // The bytes widened to 32-bit integers by interleaving with zeros, then converted.
        int32_t word;
        memcpy(&word, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        Lanes v = reinterpret_cast<Lanes>(_mm_cvtepi32_ps(wide)) * (1.f / 255.f);
#else
        ByteLanes bytes;
        memcpy(&bytes, p, 4);
        Lanes v = __builtin_convertvector(bytes, Lanes) * (1.f / 255.f);
#endif
        if constexpr (F != FORMAT_R8G8B8A8_UNORM)
            v = __builtin_shuffle(v, IntLanes{2, 1, 0, 3});
        if constexpr (F == FORMAT_B8G8R8X8_UNORM)
            v[3] = 1.f;
        return v;
    } else {
        return ToLanes(Decode<F>(p));
    }
}

// Four values already saturated, rounded to bytes as ToByte rounds.
inline ByteLanes RoundLanes(Lanes c) {
#if defined(__SSE2__)
    // Truncated to integers, then narrowed; the values are 0 to 255, so no narrowing saturates.
    const __m128i whole = _mm_cvttps_epi32(reinterpret_cast<__m128>(c * 255.f + 0.5f));
    const __m128i narrow = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
    const int32_t word = _mm_cvtsi128_si32(narrow);
    ByteLanes bytes;
    memcpy(&bytes, &word, 4);
    return bytes;
#else
    return __builtin_convertvector(__builtin_convertvector(c * 255.f + 0.5f, IntLanes), ByteLanes);
#endif
}

// A colour already saturated into a 4-byte texel of the format, rounded as ToByte rounds.
inline void StoreLanes(Format format, Lanes c, uint8_t* p) {
    ByteLanes bytes = RoundLanes(c);
    if (format != FORMAT_R8G8B8A8_UNORM)
        bytes = __builtin_shuffle(bytes, ByteLanes{2, 1, 0, 3});
    // The X byte carries nothing; it is kept at 255 so that the picture reads as opaque anywhere.
    if (format == FORMAT_B8G8R8X8_UNORM)
        bytes[3] = 255;
    memcpy(p, &bytes, 4);
}

Float4 ReadTexel(const Texture2D& texture, uint32_t x, uint32_t y) {
    switch (texture.desc().Format) {
    case FORMAT_R8G8B8A8_UNORM: return TexelAs<FORMAT_R8G8B8A8_UNORM>(texture, x, y);
    case FORMAT_B8G8R8A8_UNORM: return TexelAs<FORMAT_B8G8R8A8_UNORM>(texture, x, y);
    case FORMAT_B8G8R8X8_UNORM: return TexelAs<FORMAT_B8G8R8X8_UNORM>(texture, x, y);
    case FORMAT_R8G8_UNORM: return TexelAs<FORMAT_R8G8_UNORM>(texture, x, y);
    case FORMAT_R8_UNORM: return TexelAs<FORMAT_R8_UNORM>(texture, x, y);
    case FORMAT_D32_FLOAT: return TexelAs<FORMAT_D32_FLOAT>(texture, x, y);
    default: return {0.f, 0.f, 0.f, 0.f};
    }
}

inline void WriteTexel(Texture2D& texture, uint32_t x, uint32_t y, const Float4& c) {
    uint8_t* p = texture.row(y) + size_t(x) * texture.texel_size();
    switch (texture.desc().Format) {
    case FORMAT_R8G8B8A8_UNORM:
        p[0] = ToByte(c.r);
        p[1] = ToByte(c.g);
        p[2] = ToByte(c.b);
        p[3] = ToByte(c.a);
        break;
    case FORMAT_B8G8R8A8_UNORM:
        p[0] = ToByte(c.b);
        p[1] = ToByte(c.g);
        p[2] = ToByte(c.r);
        p[3] = ToByte(c.a);
        break;
    // The X byte carries nothing; it is kept at 255 so that the picture reads as opaque anywhere.
    case FORMAT_B8G8R8X8_UNORM:
        p[0] = ToByte(c.b);
        p[1] = ToByte(c.g);
        p[2] = ToByte(c.r);
        p[3] = 255;
        break;
    case FORMAT_R8G8_UNORM:
        p[0] = ToByte(c.r);
        p[1] = ToByte(c.g);
        break;
    case FORMAT_R8_UNORM: p[0] = ToByte(c.r); break;
    default: break;
    }
}

int64_t FloorDiv(int64_t n, int64_t d) {
    int64_t q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0)))
        --q;
    return q;
}

int64_t CeilDiv(int64_t n, int64_t d) {
    return -FloorDiv(-n, d);
}

// Sub-pixel precision of snapped vertices.
constexpr int64_t kSub = 256;
// Triangles reaching beyond this many pixels from the origin are not drawn (no clipping here).
constexpr double kGuardBand = 1 << 22;

struct Edge {
    int64_t a, b, c;  // E(X, Y) = a X + b Y + c over sub-pixel coordinates; inside when >= 0
};

struct Plane {
    float a, b, c;  // value at pixel centre (px + 0.5, py + 0.5) = a x + b y + c
    float at(float x, float y) const { return a * x + b * y + c; }
};

}  // namespace

namespace {

// Sub-texel precision of filtering: weights are multiples of 1/256, as on the hardware, so a
// pixel centre within 1/512 texel of a texel centre samples that texel alone.
constexpr float kSubTexel = 256.f;

struct TexelPosition {
    int32_t i0;       // first texel, before clamping
    uint32_t weight;  // of the next texel, in 1/256
};

// Where a coordinate (0 to 1 across size texels, centres at (i + 0.5) / size) falls.
inline bool Locate(float coord, int32_t size, TexelPosition* at) {
    float x = coord * static_cast<float>(size) - 0.5f;
    if (!(x == x))
        return false;
    x = std::min(std::max(x, -1.f), static_cast<float>(size));
    // x >= -1 here: truncation and one step down is the floor, without a library call.
    int32_t i0 = static_cast<int32_t>(x);
    if (static_cast<float>(i0) > x)
        --i0;
    at->i0 = i0;
    at->weight = static_cast<uint32_t>((x - static_cast<float>(i0)) * kSubTexel + 0.5f);
    if (at->weight == static_cast<uint32_t>(kSubTexel)) {
        ++at->i0;
        at->weight = 0;
    }
    return true;
}

inline uint32_t ClampTexel(int32_t i, int32_t n) {
    return static_cast<uint32_t>(i < 0 ? 0 : (i >= n ? n - 1 : i));
}

}  // namespace

namespace {

// Bytes per texel of the sampled formats.
template <Format F>
constexpr size_t kTexelBytes = F == FORMAT_R8_UNORM ? 1 : (F == FORMAT_R8G8_UNORM ? 2 : 4);

// The bilinear blend of four texels: p00 and p10 on the first row, p01 and p11 on the next, with
// the weights of the second column and of the second row in 1/256. Every sampling path ends here,
// so that they all give the same bytes.
// The blend with the weights as fractions (weight / 256).
template <Format F>
inline Lanes BlendLanesAt(const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, float fx,
                          float fy) {
    const Lanes t00 = DecodeLanes<F>(p00), t10 = DecodeLanes<F>(p10);
    const Lanes t01 = DecodeLanes<F>(p01), t11 = DecodeLanes<F>(p11);
    // lerp(p, q, f) = p + (q - p) f, lane by lane.
    const Lanes top = t00 + (t10 - t00) * fx;
    const Lanes bottom = t01 + (t11 - t01) * fx;
    return top + (bottom - top) * fy;
}

inline float Fraction(uint32_t weight) {
    return static_cast<float>(weight) / kSubTexel;
}

template <Format F>
inline Lanes BlendLanes(const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, uint32_t wx,
                        uint32_t wy) {
    return BlendLanesAt<F>(p00, p10, p01, p11, Fraction(wx), Fraction(wy));
}

template <Format F>
inline Float4 BlendTexels(const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, uint32_t wx,
                          uint32_t wy) {
    return FromLanes(BlendLanes<F>(p00, p10, p01, p11, wx, wy));
}

// The four texels around the position, read in the texture's format (one dispatch per sample).
template <Format F>
Float4 Bilinear(const Texture2D& t, const TexelPosition& px, const TexelPosition& py, int32_t w, int32_t h, bool fast) {
    const uint32_t cx0 = ClampTexel(px.i0, w), cy0 = ClampTexel(py.i0, h);
    // Texel-aligned: both weights are 0 and the blend below would give this texel exactly.
    if (px.weight == 0 && py.weight == 0 && fast)
        return TexelAs<F>(t, cx0, cy0);
    const uint32_t cx1 = ClampTexel(px.i0 + 1, w), cy1 = ClampTexel(py.i0 + 1, h);
    const uint8_t* const r0 = t.row(cy0);
    const uint8_t* const r1 = t.row(cy1);
    constexpr size_t n = kTexelBytes<F>;
    return BlendTexels<F>(r0 + n * cx0, r0 + n * cx1, r1 + n * cx0, r1 + n * cx1, px.weight, py.weight);
}

}  // namespace

namespace {

template <Format F>
inline Float4 SampleAs(const Texture2D& t, float u, float v, bool fast) {
    const int32_t w = static_cast<int32_t>(t.desc().Width);
    const int32_t h = static_cast<int32_t>(t.desc().Height);
    TexelPosition px, py;
    if (!Locate(u, w, &px) || !Locate(v, h, &py))
        return {0.f, 0.f, 0.f, 0.f};
    return Bilinear<F>(t, px, py, w, h, fast);
}

}  // namespace

Float4 Sample(const ShaderResourceView* view, float u, float v) {
    if (!view)
        return {0.f, 0.f, 0.f, 0.f};
    const Texture2D& t = *view->texture();
    const bool fast = g_fast_paths.load(std::memory_order_relaxed);
    switch (t.desc().Format) {
    case FORMAT_R8G8B8A8_UNORM: return SampleAs<FORMAT_R8G8B8A8_UNORM>(t, u, v, fast);
    case FORMAT_B8G8R8A8_UNORM: return SampleAs<FORMAT_B8G8R8A8_UNORM>(t, u, v, fast);
    case FORMAT_B8G8R8X8_UNORM: return SampleAs<FORMAT_B8G8R8X8_UNORM>(t, u, v, fast);
    case FORMAT_R8G8_UNORM: return SampleAs<FORMAT_R8G8_UNORM>(t, u, v, fast);
    case FORMAT_R8_UNORM: return SampleAs<FORMAT_R8_UNORM>(t, u, v, fast);
    case FORMAT_D32_FLOAT: return SampleAs<FORMAT_D32_FLOAT>(t, u, v, fast);
    default: return {0.f, 0.f, 0.f, 0.f};
    }
}

void SetFastPathsEnabled(bool enabled) {
    g_fast_paths = enabled;
}

bool FastPathsEnabled() {
    return g_fast_paths;
}

uint64_t TexelCopyCount() {
    return g_texel_copies.load();
}

DeviceContext::~DeviceContext() {
    for (auto& entry : states_)
        delete entry.second;
}

DeviceContext::State& DeviceContext::state() {
    const uint64_t id = ThreadId();
    std::lock_guard<std::mutex> guard(states_lock_);
    for (auto& entry : states_)
        if (entry.first == id)
            return *entry.second;
    states_.emplace_back(id, new State);
    return *states_.back().second;
}

void DeviceContext::IASetInputLayout(InputLayout* layout) {
    state().layout = Share(layout);
}

void DeviceContext::IASetVertexBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                                       const uint32_t* offsets) {
    if (slot != 0 || count < 1)
        return;
    State& s = state();
    s.vertex_buffer = Share(buffers ? buffers[0] : nullptr);
    s.stride = strides ? strides[0] : 0;
    s.vertex_offset = offsets ? offsets[0] : 0;
}

void DeviceContext::IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) {
    State& s = state();
    s.index_buffer = Share(buffer);
    s.index_format = format;
    s.index_offset = offset;
}

void DeviceContext::IASetPrimitiveTopology(Topology topology) {
    state().topology = topology;
}
void DeviceContext::VSSetShader(VertexShader* shader) {
    state().vs = Share(shader);
}
void DeviceContext::PSSetShader(PixelShader* shader) {
    state().ps = Share(shader);
}

void DeviceContext::VSSetConstantBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers) {
    if (slot == 0 && count >= 1)
        state().vs_constants = Share(buffers ? buffers[0] : nullptr);
}

void DeviceContext::PSSetConstantBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers) {
    if (slot == 0 && count >= 1)
        state().ps_constants = Share(buffers ? buffers[0] : nullptr);
}

void DeviceContext::PSSetShaderResources(uint32_t slot, uint32_t count, ShaderResourceView* const* views) {
    State& s = state();
    for (uint32_t i = 0; i < count && slot + i < 2; ++i)
        s.srv[slot + i] = Share(views ? views[i] : nullptr);
}

void DeviceContext::PSSetSamplers(uint32_t slot, uint32_t count, SamplerState* const* samplers) {
    if (slot == 0 && count >= 1)
        state().sampler = Share(samplers ? samplers[0] : nullptr);
}

void DeviceContext::OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) {
    State& s = state();
    s.rtv = Share(count >= 1 && views ? views[0] : nullptr);
    s.dsv = Share(depth);
}

void DeviceContext::OMSetDepthStencilState(DepthStencilState* dss, uint32_t) {
    state().depth_state = Share(dss);
}
void DeviceContext::OMSetBlendState(BlendState* blend, const float*, uint32_t) {
    state().blend = Share(blend);
}

void DeviceContext::RSSetViewports(uint32_t count, const Viewport* viewports) {
    if (count >= 1 && viewports)
        state().viewport = viewports[0];
}

void DeviceContext::ClearState() {
    State& s = state();
    s = State();
}

DeviceContext::State* DeviceContext::SaveState() {
    return new State(state());
}

void DeviceContext::RestoreState(State* saved) {
    if (!saved)
        return;
    state() = std::move(*saved);
    delete saved;
}

void DeviceContext::ClearRenderTargetView(RenderTargetView* view, const float colour[4]) {
    if (!view)
        return;
    Texture2D& t = *view->texture();
    const Float4 c{colour[0], colour[1], colour[2], colour[3]};
    for (uint32_t x = 0; x < t.desc().Width; ++x)
        WriteTexel(t, x, 0, c);
    for (uint32_t y = 1; y < t.desc().Height; ++y)
        memcpy(t.row(y), t.row(0), t.pitch());
}

void DeviceContext::ClearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t) {
    if (!view || !(flags & CLEAR_DEPTH))
        return;
    Texture2D& t = *view->texture();
    float* first = reinterpret_cast<float*>(t.row(0));
    std::fill(first, first + t.desc().Width, depth);
    for (uint32_t y = 1; y < t.desc().Height; ++y)
        memcpy(t.row(y), t.row(0), t.pitch());
}

namespace {

bool SameShape(const Texture2DDesc& a, const Texture2DDesc& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format;
}

}  // namespace

// Like the platform, a copy between resources of different size or format does nothing.
void DeviceContext::CopyResource(Resource* dst, Resource* src) {
    if (!dst || !src || dst == src)
        return;
    auto* dt = dynamic_cast<Texture2D*>(dst);
    auto* st = dynamic_cast<Texture2D*>(src);
    if (dt && st) {
        if (SameShape(dt->desc(), st->desc()))
            memcpy(dt->row(0), st->row(0), size_t(dt->pitch()) * dt->desc().Height);
        return;
    }
    auto* db = dynamic_cast<Buffer*>(dst);
    auto* sb = dynamic_cast<Buffer*>(src);
    if (db && sb && db->desc().ByteWidth == sb->desc().ByteWidth)
        memcpy(db->data(), sb->data(), db->desc().ByteWidth);
}

void DeviceContext::UpdateSubresource(Resource* dst, uint32_t subresource, const Box* box, const void* data,
                                      uint32_t row_pitch, uint32_t) {
    if (!dst || !data || subresource != 0)
        return;
    const auto* src = static_cast<const uint8_t*>(data);
    if (auto* t = dynamic_cast<Texture2D*>(dst)) {
        const Texture2DDesc& d = t->desc();
        if (d.Usage != USAGE_DEFAULT || d.SampleCount != 1)
            return;
        const Box whole{0, 0, 0, d.Width, d.Height, 1};
        const Box& b = box ? *box : whole;
        if (b.left >= b.right || b.top >= b.bottom || b.right > d.Width || b.bottom > d.Height)
            return;
        const size_t bytes = size_t(b.right - b.left) * t->texel_size();
        for (uint32_t y = b.top; y < b.bottom; ++y)
            memcpy(t->row(y) + size_t(b.left) * t->texel_size(), src + size_t(y - b.top) * row_pitch, bytes);
        return;
    }
    if (auto* buffer = dynamic_cast<Buffer*>(dst)) {
        const uint32_t size = buffer->desc().ByteWidth;
        if (buffer->desc().Usage != USAGE_DEFAULT)
            return;
        const uint32_t left = box ? box->left : 0, right = box ? box->right : size;
        if (left < right && right <= size)
            memcpy(buffer->data() + left, src, right - left);
    }
}

// Every texture has one sample, so resolving is copying.
void DeviceContext::ResolveSubresource(Resource* dst, uint32_t dst_sub, Resource* src, uint32_t src_sub,
                                       Format format) {
    auto* dt = dynamic_cast<Texture2D*>(dst);
    if (dst_sub != 0 || src_sub != 0 || !dt || dt->desc().Format != format)
        return;
    CopyResource(dst, src);
}

namespace {

// Reading a staging texture back fails as a lost or busy device makes it fail.
FailureHook g_staging_map_failure;

}  // namespace

void InjectStagingMapFailure(HRESULT hr, int count) {
    g_staging_map_failure.set(hr, count);
}

HRESULT DeviceContext::Map(Resource* resource, uint32_t subresource, MapType type, uint32_t,
                           MappedSubresource* mapped) {
    if (!resource || !mapped || subresource != 0)
        return kInvalidArg;
    if (auto* t = dynamic_cast<Texture2D*>(resource)) {
        const Texture2DDesc& d = t->desc();
        if (type != MAP_READ || d.Usage != USAGE_STAGING || !(d.CPUAccessFlags & CPU_ACCESS_READ))
            return kInvalidArg;
        const HRESULT injected = g_staging_map_failure.take();
        if (injected != kOk)
            return injected;
        mapped->pData = t->row(0);
        mapped->RowPitch = t->pitch();
        mapped->DepthPitch = t->pitch() * d.Height;
        return kOk;
    }
    if (auto* b = dynamic_cast<Buffer*>(resource)) {
        if (type != MAP_WRITE_DISCARD || b->desc().Usage != USAGE_DYNAMIC)
            return kInvalidArg;
        mapped->pData = b->data();
        mapped->RowPitch = b->desc().ByteWidth;
        mapped->DepthPitch = b->desc().ByteWidth;
        return kOk;
    }
    return kInvalidArg;
}

void DeviceContext::Unmap(Resource*, uint32_t) {}

// Drawing is done when DrawIndexed returns, so an event has always been reached.
void DeviceContext::End(Query* query) {
    if (query)
        query->ended = true;
}

namespace {

// The software device's copies complete at once; the hook makes queries report them pending.
FailureHook g_query_pending;

}  // namespace

void InjectQueryPending(int count) {
    g_query_pending.set(kFalse, count);
}

HRESULT DeviceContext::GetData(Query* query, void* data, uint32_t size, uint32_t) {
    if (!query)
        return kInvalidArg;
    if (!query->ended || g_query_pending.take() != kOk)
        return kFalse;
    if (data && size >= 4) {
        const uint32_t done = 1;
        memcpy(data, &done, 4);
    }
    return kOk;
}

namespace {

struct ScreenVertex {
    int64_t X, Y;  // snapped, in 1/kSub pixels
    float z;
    float var[2];
};

// Where a column of an axis-aligned draw samples: the clamped texel pair and the weight of the
// second in 1/256. `ok` is false where the coordinate is not a number.
struct ColumnTap {
    uint32_t x0, x1;
    uint32_t weight;
    bool ok;
    // Texel-aligned columns from this one on whose texels follow each other in the row (0 when
    // this column is not aligned): a 1:1 picture copies them as one run.
    uint32_t run;
    float fraction;  // the weight as a fraction
};

struct DrawSetup;
// A fast span of one row, [lo, hi]. `columns`, when not null, holds the taps of the row's
// columns, indexed by the pixel's x: the draw is axis-aligned and u does not change down a column.
using SpanFn = uint64_t (*)(const DrawSetup&, int32_t py, int64_t lo, int64_t hi, const struct Plane& pz,
                            const struct Plane* pv, const ColumnTap* columns);

struct DrawSetup {
    Texture2D* target;
    Texture2D* depth;
    bool depth_test;
    bool blend;
    float min_depth, max_depth;
    int32_t clip_x0, clip_y0, clip_x1, clip_y1;  // pixel rectangle [x0, x1) x [y0, y1)
    const Effect* ps;
    PixelResources res;
    // The texel copy of the textured effect: its source, mirror flags and byte orders.
    const Texture2D* copy_source;
    bool copy_horizontal, copy_vertical;
    bool copy_same_order;  // source and target store R, G, B, A in the same byte order
    bool fast;
    // The effect's span for its source format, on the fast path; null otherwise.
    SpanFn span;
    // The span takes column taps for axis-aligned triangles; the effect samples slot 0 at 1 - u
    // when columns_mirrored.
    bool columns;
    bool columns_mirrored;
    // The colour-matrix spans: the products of each byte value (as FromByte reads it) with the
    // matrix entries the pass uses, R, G and B of the first column, then of the second.
    float matrix_products[6][256];
    // The target's format, and whether it has 4 bytes a texel in one of the R, G, B, A orders.
    Format target_format;
    bool target_lanes;
};

// An opaque texel's colour bytes into a 4-byte target texel, swapping red and blue between the
// RGBA and BGRA byte orders; the fourth byte is 255 (alpha 1, or the X byte).
inline void StoreOpaque(const uint8_t* src, uint8_t* dst, bool same_order) {
    uint32_t texel;
    memcpy(&texel, src, 4);
    if (!same_order)
        texel = (texel & 0x0000FF00u) | ((texel & 0xFFu) << 16) | ((texel >> 16) & 0xFFu);
    texel |= 0xFF000000u;
    memcpy(dst, &texel, 4);
}

// Stores the source texel's bytes when the pixel centre lands exactly on an opaque texel, the
// case in which the textured effect, the blend and the rounding give those bytes back.
inline bool TexelCopy(const DrawSetup& d, int32_t px, int32_t py, float u, float v) {
    const Texture2D& t = *d.copy_source;
    const int32_t w = static_cast<int32_t>(t.desc().Width), h = static_cast<int32_t>(t.desc().Height);
    TexelPosition at_x, at_y;
    if (!Locate(d.copy_horizontal ? 1.f - u : u, w, &at_x) || !Locate(d.copy_vertical ? v : 1.f - v, h, &at_y) ||
        at_x.weight != 0 || at_y.weight != 0)
        return false;
    const uint8_t* src = t.row(ClampTexel(at_y.i0, h)) + 4 * size_t(ClampTexel(at_x.i0, w));
    if (src[3] != 255 && t.desc().Format != FORMAT_B8G8R8X8_UNORM)
        return false;
    StoreOpaque(src, d.target->row(py) + 4 * size_t(px), d.copy_same_order);
    return true;
}

// The output merger for 4-byte targets, in lanes: the shaded colour saturated, blended over the
// target and stored.
__attribute__((always_inline)) inline void StoreShadedLanes(const DrawSetup& d, uint8_t* p, Lanes colour) {
    const Format format = d.target_format;
    Lanes c = Saturated(colour);
    const float a = c[3];
    // Opaque: source alpha 1 gives the source exactly under the blend, so it is skipped.
    if (d.blend && !(a == 1.f && d.fast)) {
        const Lanes dst = format == FORMAT_R8G8B8A8_UNORM   ? DecodeLanes<FORMAT_R8G8B8A8_UNORM>(p)
                          : format == FORMAT_B8G8R8A8_UNORM ? DecodeLanes<FORMAT_B8G8R8A8_UNORM>(p)
                                                            : DecodeLanes<FORMAT_B8G8R8X8_UNORM>(p);
        const float ia = 1.f - a;
        c = c * a + dst * ia;
        c[3] = std::min(1.f, a + dst[3]);
        c = Saturated(c);
    }
    StoreLanes(format, c, p);
}

// The output merger: the shaded colour saturated, blended over the target and stored.
inline void StoreShaded(const DrawSetup& d, int32_t px, int32_t py, Float4 colour) {
    if (d.target_lanes) {
        StoreShadedLanes(d, d.target->row(py) + 4 * size_t(px), ToLanes(colour));
        return;
    }
    Float4 c = {Saturate(colour.r), Saturate(colour.g), Saturate(colour.b), Saturate(colour.a)};
    if (d.blend && !(c.a == 1.f && d.fast)) {
        const Float4 dst = ReadTexel(*d.target, px, py);
        const float ia = 1.f - c.a;
        c = {c.r * c.a + dst.r * ia, c.g * c.a + dst.g * ia, c.b * c.a + dst.b * ia, std::min(1.f, c.a + dst.a)};
    }
    WriteTexel(*d.target, px, py, c);
}

// Returns 1 when the texel copy stored the pixel. shade gives the effect's colour for the
// interpolated coordinate.
template <typename Shader>
inline int ShadePixelWith(const DrawSetup& d, int32_t px, int32_t py, const Plane& pz, const Plane* pv, Shader shade) {
    const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
    const float z = pz.at(cx, cy);
    if (!(z >= d.min_depth && z <= d.max_depth))
        return 0;
    float* depth = nullptr;
    if (d.depth_test) {
        depth = reinterpret_cast<float*>(d.depth->row(py) + 4 * size_t(px));
        if (!(z < *depth))
            return 0;
    }
    const float var[2] = {pv[0].at(cx, cy), pv[1].at(cx, cy)};
    if (d.copy_source && TexelCopy(d, px, py, var[0], var[1])) {
        if (depth)
            *depth = z;
        return 1;
    }
    StoreShaded(d, px, py, shade(var));
    if (depth)
        *depth = z;
    return 0;
}

inline int ShadePixel(const DrawSetup& d, int32_t px, int32_t py, const Plane& pz, const Plane* pv) {
    return ShadePixelWith(d, px, py, pz, pv, [&d](const float* var) { return d.ps->pixel(var, d.res); });
}

// The texel pair rows of a draw's row, located once where v does not change along the row (the
// axis-aligned case: its x term is exactly 0, so every pixel computes the same value).
struct RowTap {
    bool ok = false;
    uint32_t weight = 0;
    float fraction = 0.f;
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
};

inline RowTap LocateRow(const Texture2D& source, float t) {
    const int32_t h = static_cast<int32_t>(source.desc().Height);
    RowTap row;
    TexelPosition at;
    if (!Locate(t, h, &at))
        return row;
    row.ok = true;
    row.weight = at.weight;
    row.fraction = Fraction(at.weight);
    row.first = source.row(ClampTexel(at.i0, h));
    row.second = source.row(ClampTexel(at.i0 + 1, h));
    return row;
}

// The textured effect's span for its source format: the same per-pixel arithmetic as ShadePixel
// with the effect (textured-effect.h, Sample) and TexelCopy, so the same bytes, with the draw's
// state and the constants held in locals. With column taps, an axis-aligned quad samples with
// the weights of its columns and of its row computed once (a scaled picture becomes a separable
// span; a 1:1 picture a row of texel copies). A pixel centre exactly on an opaque texel, with no
// transparency, stores the texel's bytes. Pixels whose coordinates are not numbers go through
// ShadePixel. Returns the pixels copied.
// A flat triangle's depth does not change along a row: its x and y terms are zeros whose signs do
// not depend on the pixel (pixel centres are positive), so every pixel computes the very same value.
inline bool FlatDepth(const Plane& pz) {
    return pz.a == 0.f && pz.b == 0.f;
}

template <Format F, bool kCircular>
uint64_t TexturedSpan(const DrawSetup& d, int32_t py, int64_t lo, int64_t hi, const Plane& pz, const Plane* pv,
                      const ColumnTap* columns) {
    const Texture2D& source = *d.res.srv[0]->texture();
    const int32_t w = static_cast<int32_t>(source.desc().Width), h = static_cast<int32_t>(source.desc().Height);
    constexpr size_t n = kTexelBytes<F>;
    // The source's rows, held in locals: stores to the target could otherwise be taken to change them.
    const uint8_t* const texels = source.row(0);
    const size_t pitch = source.pitch();
    const TexturedParams params = ReadTexturedParams(d.res.constants, d.res.constants_size);
    // The copy is set up for this very source when the effect has no transparency.
    const bool copy = d.copy_source != nullptr;
    const bool same_order = d.copy_same_order;
    const bool lanes = d.target_lanes;
    const float min_depth = d.min_depth, max_depth = d.max_depth;
    const float cy = static_cast<float>(py) + 0.5f;
    float* const depth_row = d.depth_test ? reinterpret_cast<float*>(d.depth->row(py)) : nullptr;
    uint8_t* const dst_row = d.target->row(py);
    const Plane pu = pv[0], pvv = pv[1], pzz = pz;
    const bool flat = FlatDepth(pzz);
    const float row_z = pzz.at(static_cast<float>(lo) + 0.5f, cy);
    if (flat && !(row_z >= min_depth && row_z <= max_depth))
        return 0;
    const RowTap row =
        columns ? LocateRow(source, TexturedT(params, pvv.at(static_cast<float>(lo) + 0.5f, cy))) : RowTap();
    uint64_t copies = 0;
    // One pixel whose depth z passed the clip.
    auto shade = [&](int32_t px, float z) __attribute__((always_inline)) {
        if (depth_row && !(z < depth_row[px]))
            return;
        const float cx = static_cast<float>(px) + 0.5f;
        uint32_t x0, x1, wx, wy;
        const uint8_t *r0, *r1;
        if (columns) {
            const ColumnTap& tap = columns[px];
            if (!tap.ok || !row.ok) {
                copies += ShadePixel(d, px, py, pz, pv);
                return;
            }
            x0 = tap.x0;
            x1 = tap.x1;
            wx = tap.weight;
            wy = row.weight;
            r0 = row.first;
            r1 = row.second;
        } else {
            TexelPosition at_x, at_y;
            if (!Locate(TexturedU(params, pu.at(cx, cy)), w, &at_x) ||
                !Locate(TexturedT(params, pvv.at(cx, cy)), h, &at_y)) {
                copies += ShadePixel(d, px, py, pz, pv);
                return;
            }
            x0 = ClampTexel(at_x.i0, w);
            x1 = ClampTexel(at_x.i0 + 1, w);
            wx = at_x.weight;
            wy = at_y.weight;
            r0 = texels + pitch * ClampTexel(at_y.i0, h);
            r1 = texels + pitch * ClampTexel(at_y.i0 + 1, h);
        }
        Lanes c;
        if (wx == 0 && wy == 0) {
            const uint8_t* const src = r0 + n * x0;
            if (copy && (F == FORMAT_B8G8R8X8_UNORM || src[3] == 255)) {
                StoreOpaque(src, dst_row + 4 * size_t(px), same_order);
                if (depth_row)
                    depth_row[px] = z;
                ++copies;
                return;
            }
            c = DecodeLanes<F>(src);
        } else {
            c = BlendLanes<F>(r0 + n * x0, r0 + n * x1, r1 + n * x0, r1 + n * x1, wx, wy);
        }
        if (kCircular) {
            const float var[2] = {pu.at(cx, cy), pvv.at(cx, cy)};
            Float4 masked = FromLanes(c);
            TexturedFinish(params, true, var, masked);
            c = ToLanes(masked);
        } else if (params.transparency != 0.f) {
            c[3] *= 1.f - params.transparency;  // TexturedFinish without the mask
        }
        if (lanes)
            StoreShadedLanes(d, dst_row + 4 * size_t(px), c);
        else
            StoreShaded(d, px, py, FromLanes(c));
        if (depth_row)
            depth_row[px] = z;
    };
    if (columns && copy && flat && !depth_row && row.ok && row.weight == 0) {
        // A picture drawn 1:1 over a flat quad: runs of consecutive texels. A run whose texels
        // are all opaque is copied whole; the others go pixel by pixel.
        for (int64_t i = lo; i <= hi;) {
            const int32_t px = static_cast<int32_t>(i);
            const ColumnTap& tap = columns[px];
            if (!tap.run) {
                shade(px, row_z);
                ++i;
                continue;
            }
            const size_t count = static_cast<size_t>(std::min<int64_t>(tap.run, hi - i + 1));
            const uint8_t* const src = row.first + 4 * size_t(tap.x0);
            uint8_t* const dst = dst_row + 4 * size_t(px);
            auto one = [&](size_t k) __attribute__((always_inline)) {
                if (F == FORMAT_B8G8R8X8_UNORM || src[4 * k + 3] == 255) {
                    StoreOpaque(src + 4 * k, dst + 4 * k, same_order);
                    ++copies;
                } else {
                    shade(px + static_cast<int32_t>(k), row_z);
                }
            };
            size_t k = 0;
            if (same_order) {
                // Two texels a step: an opaque pair (any pair of the X format, its X bytes set to
                // 255) is stored as it is; a pair with a translucent texel goes texel by texel.
                constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
                for (; k + 2 <= count; k += 2) {
                    uint64_t pair;
                    memcpy(&pair, src + 4 * k, 8);
                    if (F == FORMAT_B8G8R8X8_UNORM || (pair & kAlphas) == kAlphas) {
                        pair |= kAlphas;
                        memcpy(dst + 4 * k, &pair, 8);
                        copies += 2;
                    } else {
                        one(k);
                        one(k + 1);
                    }
                }
            }
            for (; k < count; ++k)
                one(k);
            i += static_cast<int64_t>(count);
        }
        return copies;
    }
    if (!kCircular && columns && lanes && flat && !depth_row && row.ok) {
        // A scaled picture over a flat quad without depth: the blend of each column's taps with
        // the row's, straight into the target.
        for (int64_t i = lo; i <= hi; ++i) {
            const int32_t px = static_cast<int32_t>(i);
            const ColumnTap& tap = columns[px];
            if (!tap.ok || (tap.weight == 0 && row.weight == 0)) {
                shade(px, row_z);
                continue;
            }
            Lanes c = BlendLanesAt<F>(row.first + n * tap.x0, row.first + n * tap.x1, row.second + n * tap.x0,
                                      row.second + n * tap.x1, tap.fraction, row.fraction);
            if (params.transparency != 0.f)
                c[3] *= 1.f - params.transparency;  // TexturedFinish without the mask
            StoreShadedLanes(d, dst_row + 4 * size_t(px), c);
        }
        return copies;
    }
    for (int64_t i = lo; i <= hi; ++i) {
        const int32_t px = static_cast<int32_t>(i);
        const float z = flat ? row_z : pzz.at(static_cast<float>(px) + 0.5f, cy);
        if (!flat && !(z >= min_depth && z <= max_depth))
            continue;
        shade(px, z);
    }
    return copies;
}

template <bool kCircular>
SpanFn TexturedSpanFor(Format source) {
    switch (source) {
    case FORMAT_R8G8B8A8_UNORM: return &TexturedSpan<FORMAT_R8G8B8A8_UNORM, kCircular>;
    case FORMAT_B8G8R8A8_UNORM: return &TexturedSpan<FORMAT_B8G8R8A8_UNORM, kCircular>;
    case FORMAT_B8G8R8X8_UNORM: return &TexturedSpan<FORMAT_B8G8R8X8_UNORM, kCircular>;
    default: return nullptr;
    }
}

// The span of the NV12 conversion's colour-matrix effects: the same operations as the effect
// and Sample (the picture sampled upright at (u, 1 - v), the bilinear blend in floats, the
// matrix columns summed in the effect's order, saturation and rounding), so the same bytes,
// with the source format and the matrix resolved once. The effects give alpha 1, which the
// blend leaves as the source; the depth is clipped, tested and written as ShadePixel does. With
// column taps the weights of the columns and of the row are computed once. Pixels whose
// coordinates are not numbers go through ShadePixel.
template <Format F, int kColumns>
uint64_t MatrixSpan(const DrawSetup& d, int32_t py, int64_t lo, int64_t hi, const Plane& pz, const Plane* pv,
                    const ColumnTap* columns) {
    const Texture2D& source = *d.res.srv[0]->texture();
    const int32_t w = static_cast<int32_t>(source.desc().Width), h = static_cast<int32_t>(source.desc().Height);
    constexpr size_t n = kTexelBytes<F>;
    // The source's rows, held in locals: stores to the target could otherwise be taken to change them.
    const uint8_t* const texels = source.row(0);
    const size_t pitch = source.pitch();
    // A texel of 4 bytes read alone gives R, G and B straight from bytes: their products with
    // the matrix come from the draw's tables.
    constexpr bool kTables = n == 4;
    constexpr size_t kR = F == FORMAT_R8G8B8A8_UNORM ? 0 : 2, kB = 2 - kR;
    const float(*const table)[256] = d.matrix_products;
    float m[16];
    for (uint32_t i = 0; i < 16; ++i)
        m[i] = ConstantAt(d.res.constants, d.res.constants_size, i);
    const float min_depth = d.min_depth, max_depth = d.max_depth;
    const float cy = static_cast<float>(py) + 0.5f;
    float* const depth_row = d.depth_test ? reinterpret_cast<float*>(d.depth->row(py)) : nullptr;
    const Plane pu = pv[0], pvv = pv[1], pzz = pz;
    const bool flat = FlatDepth(pzz);
    const float row_z = pzz.at(static_cast<float>(lo) + 0.5f, cy);
    if (flat && !(row_z >= min_depth && row_z <= max_depth))
        return 0;
    // An axis-aligned quad's v does not change along a row: its texel rows are located once.
    const bool row_v = columns || pvv.a == 0.f;
    const RowTap row = row_v ? LocateRow(source, 1.f - pvv.at(static_cast<float>(lo) + 0.5f, cy)) : RowTap();
    uint8_t* const dst_row = d.target->row(py);
    // The pixel's bytes from a texel read alone (4-byte sources), or from a colour.
    auto put_texel = [&](int32_t px, const uint8_t* src) __attribute__((always_inline)) {
        if (kColumns == 1) {
            dst_row[px] = ToByte(table[0][src[kR]] + table[1][src[1]] + table[2][src[kB]] + m[12]);
        } else {
            dst_row[2 * size_t(px)] = ToByte(table[0][src[kR]] + table[1][src[1]] + table[2][src[kB]] + m[13]);
            dst_row[2 * size_t(px) + 1] = ToByte(table[3][src[kR]] + table[4][src[1]] + table[5][src[kB]] + m[14]);
        }
    };
    // The matrix columns the pass writes, one per lane: R's, G's and B's entries and the constant.
    const int32_t first = kColumns == 1 ? 0 : 1;
    const Lanes mr = {m[first], m[first + 1], 0.f, 0.f}, mg = {m[4 + first], m[5 + first], 0.f, 0.f};
    const Lanes mb = {m[8 + first], m[9 + first], 0.f, 0.f}, mc = {m[12 + first], m[13 + first], 0.f, 0.f};
    auto put_colour = [&](int32_t px, Lanes c) __attribute__((always_inline)) {
        // c.r m[k] + c.g m[4 + k] + c.b m[8 + k] + m[12 + k], summed in that order in each lane.
        const ByteLanes bytes = RoundLanes(Saturated(c[0] * mr + c[1] * mg + c[2] * mb + mc));
        dst_row[kColumns * size_t(px)] = bytes[0];
        if (kColumns == 2)
            dst_row[2 * size_t(px) + 1] = bytes[1];
    };
    // Four values of a run at once: the pixels' Y, or the U and V of two pixels.
    auto put_texels = [&](int32_t px, const uint8_t* src) __attribute__((always_inline)) {
        Lanes sum;
        if (kColumns == 1) {
            // Four texels' bytes in lanes: each product is the byte converted, times 1/255 (the
            // value FromByte gives), times the matrix entry, as the tables hold it.
            IntLanes words;
            memcpy(&words, src, sizeof words);
            auto channel = [&](int shift, float entry) {
                return __builtin_convertvector((words >> shift) & 0xFF, Lanes) * (1.f / 255.f) * entry;
            };
            sum = channel(8 * int(kR), m[0]) + channel(8, m[4]) + channel(8 * int(kB), m[8]) + m[12];
        } else {
            for (int k = 0; k < 2; ++k) {
                const uint8_t* t = src + n * k;
                sum[2 * k] = table[0][t[kR]] + table[1][t[1]] + table[2][t[kB]] + m[13];
                sum[2 * k + 1] = table[3][t[kR]] + table[4][t[1]] + table[5][t[kB]] + m[14];
            }
        }
        const ByteLanes bytes = RoundLanes(Saturated(sum));
        memcpy(dst_row + kColumns * size_t(px), &bytes, 4);
    };
    // Four chroma pixels whose texel pairs are eight texels in a row (the half-size plane of the
    // conversion): each channel of the even and of the odd texels in lanes, blended with the
    // pixels' own fractions, the matrix summed as put_colour sums it.
    auto paired = [&](const ColumnTap* taps) __attribute__((always_inline)) {
        for (int j = 0; j < 4; ++j)
            if (!taps[j].ok || taps[j].x0 != taps[0].x0 + 2 * uint32_t(j) || taps[j].x1 != taps[j].x0 + 1)
                return false;
        return true;
    };
    auto put_pairs = [&](int32_t px, const ColumnTap* taps) __attribute__((always_inline)) {
        const Lanes fx = {taps[0].fraction, taps[1].fraction, taps[2].fraction, taps[3].fraction};
        IntLanes even[2], odd[2];
        const uint8_t* rows[2] = {row.first, row.second};
        for (int r = 0; r < 2; ++r) {
            IntLanes a, b;
            memcpy(&a, rows[r] + n * taps[0].x0, sizeof a);
            memcpy(&b, rows[r] + n * (taps[0].x0 + 4), sizeof b);
            even[r] = __builtin_shuffle(a, b, IntLanes{0, 2, 4, 6});
            odd[r] = __builtin_shuffle(a, b, IntLanes{1, 3, 5, 7});
        }
        auto channel = [&](int shift) {
            auto unit = [&](IntLanes v) { return __builtin_convertvector((v >> shift) & 0xFF, Lanes) * (1.f / 255.f); };
            const Lanes t00 = unit(even[0]), t10 = unit(odd[0]), t01 = unit(even[1]), t11 = unit(odd[1]);
            const Lanes top = t00 + (t10 - t00) * fx;
            const Lanes bottom = t01 + (t11 - t01) * fx;
            return top + (bottom - top) * row.fraction;
        };
        const Lanes r = channel(8 * int(kR)), g = channel(8), b = channel(8 * int(kB));
        const ByteLanes u = RoundLanes(Saturated(r * mr[0] + g * mg[0] + b * mb[0] + mc[0]));
        const ByteLanes v = RoundLanes(Saturated(r * mr[1] + g * mg[1] + b * mb[1] + mc[1]));
        for (int j = 0; j < 4; ++j) {
            dst_row[2 * (size_t(px) + j)] = u[j];
            dst_row[2 * (size_t(px) + j) + 1] = v[j];
        }
    };
    if (columns && row.ok && flat && !depth_row) {
        // The plain conversion: an axis-aligned quad over a target without depth. Runs of
        // consecutive texels on a texel-aligned row are read straight along.
        for (int64_t i = lo; i <= hi;) {
            const int32_t px = static_cast<int32_t>(i);
            const ColumnTap& tap = columns[px];
            if (kColumns == 2 && kTables && i + 3 <= hi && paired(&tap)) {
                put_pairs(px, &tap);
                i += 4;
                continue;
            }
            if (kTables && row.weight == 0 && tap.run) {
                const size_t count = static_cast<size_t>(std::min<int64_t>(tap.run, hi - i + 1));
                const uint8_t* const src = row.first + n * tap.x0;
                constexpr size_t kGroup = 4 / kColumns;
                size_t k = 0;
                for (; k + kGroup <= count; k += kGroup)
                    put_texels(px + static_cast<int32_t>(k), src + n * k);
                for (; k < count; ++k)
                    put_texel(px + static_cast<int32_t>(k), src + n * k);
                i += static_cast<int64_t>(count);
                continue;
            }
            if (!tap.ok) {
                ShadePixel(d, px, py, pz, pv);
            } else if (tap.weight == 0 && row.weight == 0) {
                put_colour(px, DecodeLanes<F>(row.first + n * tap.x0));
            } else {
                put_colour(px, BlendLanesAt<F>(row.first + n * tap.x0, row.first + n * tap.x1, row.second + n * tap.x0,
                                               row.second + n * tap.x1, tap.fraction, row.fraction));
            }
            ++i;
        }
        return 0;
    }
    for (int64_t i = lo; i <= hi; ++i) {
        const int32_t px = static_cast<int32_t>(i);
        const float cx = static_cast<float>(px) + 0.5f;
        const float z = flat ? row_z : pzz.at(cx, cy);
        if (!flat && !(z >= min_depth && z <= max_depth))
            continue;
        if (depth_row && !(z < depth_row[px]))
            continue;
        uint32_t x0, x1, wx, wy;
        const uint8_t *r0, *r1;
        if (columns) {
            const ColumnTap& tap = columns[px];
            if (!tap.ok || !row.ok) {
                ShadePixel(d, px, py, pz, pv);
                continue;
            }
            x0 = tap.x0;
            x1 = tap.x1;
            wx = tap.weight;
        } else {
            TexelPosition at_x;
            if (!Locate(pu.at(cx, cy), w, &at_x)) {
                ShadePixel(d, px, py, pz, pv);
                continue;
            }
            x0 = ClampTexel(at_x.i0, w);
            x1 = ClampTexel(at_x.i0 + 1, w);
            wx = at_x.weight;
        }
        if (row_v) {
            if (!row.ok) {
                ShadePixel(d, px, py, pz, pv);
                continue;
            }
            wy = row.weight;
            r0 = row.first;
            r1 = row.second;
        } else {
            TexelPosition at_y;
            if (!Locate(1.f - pvv.at(cx, cy), h, &at_y)) {
                ShadePixel(d, px, py, pz, pv);
                continue;
            }
            wy = at_y.weight;
            r0 = texels + pitch * ClampTexel(at_y.i0, h);
            r1 = texels + pitch * ClampTexel(at_y.i0 + 1, h);
        }
        if (kTables && wx == 0 && wy == 0) {
            // Texel-aligned (Bilinear's own shortcut): c.r m[k] is the table's entry for the R byte.
            put_texel(px, r0 + n * x0);
        } else {
            put_colour(px, wx == 0 && wy == 0
                               ? DecodeLanes<F>(r0 + n * x0)
                               : BlendLanes<F>(r0 + n * x0, r0 + n * x1, r1 + n * x0, r1 + n * x1, wx, wy));
        }
        if (depth_row)
            depth_row[px] = z;
    }
    return 0;
}

template <int kColumns>
SpanFn MatrixSpanFor(Format source) {
    switch (source) {
    case FORMAT_R8G8B8A8_UNORM: return &MatrixSpan<FORMAT_R8G8B8A8_UNORM, kColumns>;
    case FORMAT_B8G8R8A8_UNORM: return &MatrixSpan<FORMAT_B8G8R8A8_UNORM, kColumns>;
    case FORMAT_B8G8R8X8_UNORM: return &MatrixSpan<FORMAT_B8G8R8X8_UNORM, kColumns>;
    case FORMAT_R8G8_UNORM: return &MatrixSpan<FORMAT_R8G8_UNORM, kColumns>;
    case FORMAT_R8_UNORM: return &MatrixSpan<FORMAT_R8_UNORM, kColumns>;
    default: return nullptr;
    }
}

// The column taps of an axis-aligned triangle over [x0, x1), for the texture of slot 0: u is
// evaluated exactly as the pixels evaluate it (its y term is exactly 0, so any row gives the same
// value). Kept per thread, as drawing threads rasterise at once.
const ColumnTap* ColumnTaps(const DrawSetup& d, const Plane& pu, int32_t x0, int32_t x1, float cy) {
    thread_local std::vector<ColumnTap> taps;
    if (taps.size() < size_t(x1))
        taps.resize(size_t(x1));
    const int32_t w = static_cast<int32_t>(d.res.srv[0]->texture()->desc().Width);
    for (int32_t px = x0; px < x1; ++px) {
        const float u = pu.at(static_cast<float>(px) + 0.5f, cy);
        TexelPosition at;
        ColumnTap& tap = taps[size_t(px)];
        tap.ok = Locate(d.columns_mirrored ? 1.f - u : u, w, &at);
        tap.x0 = tap.ok ? ClampTexel(at.i0, w) : 0;
        tap.x1 = tap.ok ? ClampTexel(at.i0 + 1, w) : 0;
        tap.weight = tap.ok ? at.weight : 0;
        tap.fraction = Fraction(tap.weight);
    }
    for (int32_t px = x1 - 1; px >= x0; --px) {
        ColumnTap& tap = taps[size_t(px)];
        const bool aligned = tap.ok && tap.weight == 0;
        const ColumnTap* next = px + 1 < x1 ? &taps[size_t(px) + 1] : nullptr;
        tap.run = !aligned ? 0 : (next && next->run && next->x0 == tap.x0 + 1 ? next->run + 1 : 1);
    }
    return taps.data();
}

void RasteriseTriangle(const DrawSetup& d, ScreenVertex v0, ScreenVertex v1, ScreenVertex v2) {
    int64_t area = (v1.X - v0.X) * (v2.Y - v0.Y) - (v1.Y - v0.Y) * (v2.X - v0.X);
    if (area == 0)
        return;
    if (area < 0) {
        std::swap(v1, v2);
        area = -area;
    }
    // E_ab(p) = (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x) grows toward the inside. A pixel on
    // an edge belongs to the triangle when the edge is a left edge (inside toward +x) or a top
    // edge (horizontal, inside below), so two triangles sharing an edge never both take it.
    const ScreenVertex* v[3] = {&v0, &v1, &v2};
    Edge edges[3];
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& a = *v[(i + 1) % 3];
        const ScreenVertex& b = *v[(i + 2) % 3];
        const int64_t dx = b.X - a.X, dy = b.Y - a.Y;
        const int64_t ea = -dy, eb = dx;
        const bool top_left = ea > 0 || (ea == 0 && eb > 0);
        edges[i] = {ea, eb, dy * a.X - dx * a.Y - (top_left ? 0 : 1)};
    }
    // Attribute planes from the snapped positions, in pixel units.
    const double x0 = double(v0.X) / kSub, y0 = double(v0.Y) / kSub;
    const double x1 = double(v1.X) / kSub, y1 = double(v1.Y) / kSub;
    const double x2 = double(v2.X) / kSub, y2 = double(v2.Y) / kSub;
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto plane = [&](float f0, float f1, float f2) {
        const double a = ((f1 - f0) * (y2 - y0) - (f2 - f0) * (y1 - y0)) / det;
        const double b = ((f2 - f0) * (x1 - x0) - (f1 - f0) * (x2 - x0)) / det;
        return Plane{float(a), float(b), float(f0 - a * x0 - b * y0)};
    };
    const Plane pz = plane(v0.z, v1.z, v2.z);
    const Plane pv[2] = {plane(v0.var[0], v1.var[0], v2.var[0]), plane(v0.var[1], v1.var[1], v2.var[1])};

    const int64_t min_x = std::min({v0.X, v1.X, v2.X}), max_x = std::max({v0.X, v1.X, v2.X});
    const int64_t min_y = std::min({v0.Y, v1.Y, v2.Y}), max_y = std::max({v0.Y, v1.Y, v2.Y});
    const int32_t bx0 = static_cast<int32_t>(std::max<int64_t>(d.clip_x0, FloorDiv(min_x, kSub)));
    const int32_t bx1 = static_cast<int32_t>(std::min<int64_t>(d.clip_x1, CeilDiv(max_x, kSub) + 1));
    const int32_t by0 = static_cast<int32_t>(std::max<int64_t>(d.clip_y0, FloorDiv(min_y, kSub)));
    const int32_t by1 = static_cast<int32_t>(std::min<int64_t>(d.clip_y1, CeilDiv(max_y, kSub) + 1));
    const bool fast = g_fast_paths.load(std::memory_order_relaxed);
    uint64_t copies = 0;
    // Axis-aligned: u changes only across, v only down, so each column's taps are found once.
    const ColumnTap* const columns = fast && d.span && d.columns && pv[0].b == 0.f && pv[1].a == 0.f && bx0 < bx1
                                         ? ColumnTaps(d, pv[0], bx0, bx1, static_cast<float>(by0) + 0.5f)
                                         : nullptr;

    for (int32_t py = by0; py < by1; ++py) {
        const int64_t Y = int64_t(py) * kSub + kSub / 2;
        if (fast) {
            // The covered span of the row, solved from the three edge inequalities in integers:
            // a (px kSub + kSub/2) + rest >= 0.
            int64_t lo = bx0, hi = int64_t(bx1) - 1;
            for (const Edge& e : edges) {
                const int64_t rest = e.b * Y + e.c + e.a * (kSub / 2);
                if (e.a == 0) {
                    if (rest < 0)
                        hi = lo - 1;
                } else if (e.a > 0) {
                    lo = std::max(lo, CeilDiv(-rest, e.a * kSub));
                } else {
                    hi = std::min(hi, FloorDiv(-rest, e.a * kSub));
                }
            }
            if (d.span && lo <= hi)
                copies += d.span(d, py, lo, hi, pz, pv, columns);
            else
                for (int64_t px = lo; px <= hi; ++px)
                    copies += ShadePixel(d, static_cast<int32_t>(px), py, pz, pv);
        } else {
            for (int32_t px = bx0; px < bx1; ++px) {
                const int64_t X = int64_t(px) * kSub + kSub / 2;
                bool inside = true;
                for (const Edge& e : edges)
                    inside = inside && (e.a * X + e.b * Y + e.c >= 0);
                if (inside)
                    copies += ShadePixel(d, px, py, pz, pv);
            }
        }
    }
    if (copies)
        g_texel_copies.fetch_add(copies, std::memory_order_relaxed);
}

// The fast path of a draw whose setup is filled in: the effect's span for its source format
// (textured or colour matrix) with its column taps and matrix products, and the plain texel
// copy of an unrotated textured draw between 4-byte formats.
void ChooseFastPath(DrawSetup& d) {
    if (d.fast && d.res.srv[0] && (d.ps->textured_copy || d.ps->textured_circular)) {
        const Format source = d.res.srv[0]->texture()->desc().Format;
        d.span = d.ps->textured_circular ? TexturedSpanFor<true>(source) : TexturedSpanFor<false>(source);
        d.columns = true;
        d.columns_mirrored = ReadTexturedParams(d.res.constants, d.res.constants_size).horizontal;
    }
    // The matrix spans write the target's bytes directly: one for R8, two for R8G8.
    if (d.fast && d.res.srv[0]) {
        const Format to = d.target->desc().Format;
        const Format source = d.res.srv[0]->texture()->desc().Format;
        if (d.ps->matrix_columns == 1 && to == FORMAT_R8_UNORM)
            d.span = MatrixSpanFor<1>(source);
        else if (d.ps->matrix_columns == 2 && to == FORMAT_R8G8_UNORM)
            d.span = MatrixSpanFor<2>(source);
        if (d.ps->matrix_columns)
            d.columns = true;
        // Column k's entries for R, G and B are m[k], m[4 + k] and m[8 + k]; the Y pass uses
        // column 0, the chroma pass columns 1 and 2.
        const uint32_t first = d.ps->matrix_columns == 1 ? 0 : 1;
        for (uint32_t t = 0; d.span && t < uint32_t(d.ps->matrix_columns) * 3; ++t) {
            const float entry = ConstantAt(d.res.constants, d.res.constants_size, 4 * (t % 3) + first + t / 3);
            for (int b = 0; b < 256; ++b)
                d.matrix_products[t][b] = FromByte(static_cast<uint8_t>(b)) * entry;
        }
    }
    if (d.fast && d.ps->textured_copy && d.res.srv[0] && d.span && d.res.constants_size >= 12) {
        float constants[3];
        memcpy(constants, d.res.constants, sizeof(constants));
        const Format from = d.res.srv[0]->texture()->desc().Format;
        const Format to = d.target->desc().Format;
        auto rgba_order = [](Format f) { return f == FORMAT_R8G8B8A8_UNORM; };
        auto bgra_order = [](Format f) { return f == FORMAT_B8G8R8A8_UNORM || f == FORMAT_B8G8R8X8_UNORM; };
        if (constants[0] == 0.f && (rgba_order(from) || bgra_order(from)) && (rgba_order(to) || bgra_order(to))) {
            d.copy_source = d.res.srv[0]->texture();
            d.copy_vertical = constants[1] != 0.f;
            d.copy_horizontal = constants[2] != 0.f;
            d.copy_same_order = rgba_order(from) == rgba_order(to);
        }
    }
}

}  // namespace

void DeviceContext::DrawIndexed(uint32_t index_count, uint32_t start_index, int32_t base_vertex) {
    State& s = state();
    if (s.topology != TOPOLOGY_TRIANGLELIST || !s.vs || !s.ps || !s.layout || !s.vertex_buffer || !s.index_buffer ||
        s.index_format != FORMAT_R16_UINT || !s.rtv || !s.vs->effect->vertex || !s.ps->effect->pixel)
        return;
    const Viewport& vp = s.viewport;
    if (!(vp.Width > 0.f) || !(vp.Height > 0.f))
        return;

    DrawSetup d{};
    d.target = s.rtv->texture();
    d.target_format = d.target->desc().Format;
    d.target_lanes = d.target_format == FORMAT_R8G8B8A8_UNORM || d.target_format == FORMAT_B8G8R8A8_UNORM ||
                     d.target_format == FORMAT_B8G8R8X8_UNORM;
    d.depth = s.dsv ? s.dsv->texture() : nullptr;
    d.depth_test = d.depth && s.depth_state && s.depth_state->desc.DepthEnable &&
                   d.depth->desc().Width == d.target->desc().Width && d.depth->desc().Height == d.target->desc().Height;
    d.blend = s.blend && s.blend->desc.RenderTarget[0].BlendEnable;
    d.min_depth = vp.MinDepth;
    d.max_depth = vp.MaxDepth;
    d.clip_x0 = std::max(0, static_cast<int32_t>(std::floor(vp.TopLeftX)));
    d.clip_y0 = std::max(0, static_cast<int32_t>(std::floor(vp.TopLeftY)));
    d.clip_x1 = std::min<int32_t>(d.target->desc().Width, static_cast<int32_t>(std::ceil(vp.TopLeftX + vp.Width)));
    d.clip_y1 = std::min<int32_t>(d.target->desc().Height, static_cast<int32_t>(std::ceil(vp.TopLeftY + vp.Height)));
    d.ps = s.ps->effect;
    d.res.srv[0] = s.srv[0].get();
    d.res.srv[1] = s.srv[1].get();
    d.res.constants = s.ps_constants ? s.ps_constants->data() : nullptr;
    d.res.constants_size = s.ps_constants ? s.ps_constants->desc().ByteWidth : 0;
    d.copy_source = nullptr;
    d.fast = g_fast_paths.load(std::memory_order_relaxed);
    d.span = nullptr;
    d.columns = false;
    d.columns_mirrored = false;
    ChooseFastPath(d);
    const uint8_t* vs_constants = s.vs_constants ? s.vs_constants->data() : nullptr;
    const uint32_t vs_constants_size = s.vs_constants ? s.vs_constants->desc().ByteWidth : 0;

    const Buffer& vb = *s.vertex_buffer;
    const Buffer& ib = *s.index_buffer;
    const size_t index_total = (ib.desc().ByteWidth - std::min(ib.desc().ByteWidth, s.index_offset)) / 2;
    const int32_t pos_at = s.layout->position_offset, tex_at = s.layout->texcoord_offset;

    auto fetch = [&](uint32_t n, ScreenVertex* out) {
        uint16_t index;
        memcpy(&index, ib.data() + s.index_offset + 2 * size_t(start_index + n), 2);
        const int64_t vertex = int64_t(index) + base_vertex;
        const int64_t at = int64_t(s.vertex_offset) + vertex * s.stride;
        if (vertex < 0 || at + std::max(pos_at + 12, tex_at + 8) > int64_t(vb.desc().ByteWidth))
            return false;
        VertexIn in{};
        memcpy(in.pos, vb.data() + at + pos_at, 12);
        if (tex_at >= 0)
            memcpy(in.tex, vb.data() + at + tex_at, 8);
        VertexOut o{};
        s.vs->effect->vertex(in, vs_constants, vs_constants_size, o);
        if (!(o.pos[3] > 0.f))
            return false;
        const double sx = vp.TopLeftX + (double(o.pos[0]) / o.pos[3] + 1.0) * 0.5 * vp.Width;
        const double sy = vp.TopLeftY + (1.0 - double(o.pos[1]) / o.pos[3]) * 0.5 * vp.Height;
        if (!(std::fabs(sx) < kGuardBand) || !(std::fabs(sy) < kGuardBand))
            return false;
        out->X = std::llround(sx * kSub);
        out->Y = std::llround(sy * kSub);
        out->z = vp.MinDepth + (o.pos[2] / o.pos[3]) * (vp.MaxDepth - vp.MinDepth);
        out->var[0] = o.var[0];
        out->var[1] = o.var[1];
        return true;
    };

    for (uint32_t i = 0; i + 3 <= index_count && start_index + i + 3 <= index_total; i += 3) {
        ScreenVertex v[3];
        if (fetch(i, &v[0]) && fetch(i + 1, &v[1]) && fetch(i + 2, &v[2]))
            RasteriseTriangle(d, v[0], v[1], v[2]);
    }
}

}  // namespace swgfx
