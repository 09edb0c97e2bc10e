// swgfx: a small software graphics device with the shapes of the Direct3D 11 device, its
// immediate context and DXGI that the media engine uses. Triangles are rasterised on the CPU
// with fixed rules (see README.md), so results are deterministic to the byte.
#ifndef SWGFX_SWGFX_H
#define SWGFX_SWGFX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace swgfx {

using HRESULT = int32_t;
constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
// DXGI's answers of output duplication.
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT kUnsupported = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT kAccessLost = static_cast<HRESULT>(0x887A0026u);
constexpr HRESULT kWaitTimeout = static_cast<HRESULT>(0x887A0027u);

enum Format : uint32_t {
    FORMAT_UNKNOWN = 0,
    FORMAT_R32G32B32_FLOAT = 6,
    FORMAT_R32G32_FLOAT = 16,
    FORMAT_R8G8B8A8_UNORM = 28,
    FORMAT_D32_FLOAT = 40,
    FORMAT_R8G8_UNORM = 49,
    FORMAT_R16_UINT = 57,
    FORMAT_R8_UNORM = 61,
    FORMAT_B8G8R8A8_UNORM = 87,
    FORMAT_B8G8R8X8_UNORM = 88,
    FORMAT_NV12 = 103,
};

enum : uint32_t {
    BIND_VERTEX_BUFFER = 0x1,
    BIND_INDEX_BUFFER = 0x2,
    BIND_CONSTANT_BUFFER = 0x4,
    BIND_SHADER_RESOURCE = 0x8,
    BIND_RENDER_TARGET = 0x20,
    BIND_DEPTH_STENCIL = 0x40,
};

enum Usage : uint32_t { USAGE_DEFAULT = 0, USAGE_IMMUTABLE = 1, USAGE_DYNAMIC = 2, USAGE_STAGING = 3 };
enum : uint32_t { CPU_ACCESS_WRITE = 0x10000, CPU_ACCESS_READ = 0x20000 };
enum MapType : uint32_t { MAP_READ = 1, MAP_WRITE = 2, MAP_WRITE_DISCARD = 4 };
enum : uint32_t { FORMAT_SUPPORT_TEXTURE2D = 0x20, FORMAT_SUPPORT_RENDER_TARGET = 0x4000 };
enum Topology : uint32_t { TOPOLOGY_UNDEFINED = 0, TOPOLOGY_TRIANGLELIST = 4 };
enum Filter : uint32_t { FILTER_MIN_MAG_MIP_LINEAR = 0x15 };
enum AddressMode : uint32_t { ADDRESS_CLAMP = 3 };
enum Comparison : uint32_t { COMPARISON_NEVER = 1, COMPARISON_LESS = 2 };
enum Blend : uint32_t { BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRC_ALPHA = 5, BLEND_INV_SRC_ALPHA = 6 };
enum BlendOp : uint32_t { BLEND_OP_ADD = 1 };
enum : uint32_t { COLOR_WRITE_ENABLE_ALL = 0xF };
enum : uint32_t { CLEAR_DEPTH = 0x1 };
enum QueryType : uint32_t { QUERY_EVENT = 0 };

// Counted objects: a new object comes with one reference for its creator.
class Unknown {
public:
    Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;
    uint32_t AddRef() { return ++count_; }
    uint32_t Release() {
        uint32_t left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~Unknown() = default;

private:
    std::atomic<uint32_t> count_{1};
};

// Holds one reference; the engine's classes keep their platform objects in these.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~Ref() { reset(); }
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static Ref Adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref Share(T* p) {
        if (p)
            p->AddRef();
        return Adopt(p);
    }
    void reset() {
        if (p_) {
            p_->Release();
            p_ = nullptr;
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For creation calls: drops what is held and gives the slot to fill.
    T** put() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

struct Texture2DDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1;
    uint32_t ArraySize = 1;
    swgfx::Format Format = FORMAT_UNKNOWN;
    uint32_t SampleCount = 1;
    uint32_t SampleQuality = 0;
    swgfx::Usage Usage = USAGE_DEFAULT;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
};

struct BufferDesc {
    uint32_t ByteWidth = 0;
    swgfx::Usage Usage = USAGE_DEFAULT;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
    uint32_t StructureByteStride = 0;
};

struct SubresourceData {
    const void* pSysMem = nullptr;
    uint32_t SysMemPitch = 0;
    uint32_t SysMemSlicePitch = 0;
};

struct MappedSubresource {
    void* pData = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

struct InputElementDesc {
    const char* SemanticName;
    uint32_t SemanticIndex;
    swgfx::Format Format;
    uint32_t InputSlot;
    uint32_t AlignedByteOffset;
};

// A region of a resource: [left, right) x [top, bottom) x [front, back).
struct Box {
    uint32_t left, top, front, right, bottom, back;
};

struct Viewport {
    float TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};

struct DepthStencilDesc {
    bool DepthEnable = true;
    bool DepthWriteAll = true;
    Comparison DepthFunc = COMPARISON_LESS;
    bool StencilEnable = false;
};

struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    Blend SrcBlend = BLEND_ONE;
    Blend DestBlend = BLEND_ZERO;
    BlendOp BlendOpColor = BLEND_OP_ADD;
    Blend SrcBlendAlpha = BLEND_ONE;
    Blend DestBlendAlpha = BLEND_ZERO;
    BlendOp BlendOpAlpha = BLEND_OP_ADD;
    uint32_t RenderTargetWriteMask = COLOR_WRITE_ENABLE_ALL;
};

struct BlendDesc {
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTarget[1];
};

struct SamplerDesc {
    swgfx::Filter Filter = FILTER_MIN_MAG_MIP_LINEAR;
    AddressMode AddressU = ADDRESS_CLAMP, AddressV = ADDRESS_CLAMP, AddressW = ADDRESS_CLAMP;
    float MipLODBias = 0;
    uint32_t MaxAnisotropy = 0;
    Comparison ComparisonFunc = COMPARISON_NEVER;
    float BorderColor[4] = {0, 0, 0, 0};
    float MinLOD = 0, MaxLOD = 0;
};

// ---- Resources and views --------------------------------------------------------------------

class Resource : public Unknown {};

class Texture2D : public Resource {
public:
    void GetDesc(Texture2DDesc* desc) const { *desc = desc_; }

    // The software device's own: bytes per texel and the rows, first row first.
    const Texture2DDesc& desc() const { return desc_; }
    uint32_t texel_size() const { return texel_size_; }
    uint32_t pitch() const { return pitch_; }
    uint8_t* row(uint32_t y) { return data_.data() + size_t(y) * pitch_; }
    const uint8_t* row(uint32_t y) const { return data_.data() + size_t(y) * pitch_; }

private:
    friend class Device;
    Texture2DDesc desc_;
    uint32_t texel_size_ = 4;
    uint32_t pitch_ = 0;
    std::vector<uint8_t> data_;
};

class Buffer : public Resource {
public:
    void GetDesc(BufferDesc* desc) const { *desc = desc_; }
    const BufferDesc& desc() const { return desc_; }
    const uint8_t* data() const { return data_.data(); }
    uint8_t* data() { return data_.data(); }

private:
    friend class Device;
    BufferDesc desc_;
    std::vector<uint8_t> data_;
};

// Views name the texture they read or write; each holds one reference to it.
class TextureView : public Unknown {
public:
    Texture2D* texture() const { return texture_.get(); }
    void GetResource(Texture2D** out) const {
        texture_->AddRef();
        *out = texture_.get();
    }
    // Set once by the device that makes the view.
    void Attach(Texture2D* texture) { texture_ = Ref<Texture2D>::Share(texture); }

private:
    Ref<Texture2D> texture_;
};
class ShaderResourceView : public TextureView {};
class RenderTargetView : public TextureView {};
class DepthStencilView : public TextureView {};

class DepthStencilState : public Unknown {
public:
    DepthStencilDesc desc;
};
class BlendState : public Unknown {
public:
    BlendDesc desc;
};
class SamplerState : public Unknown {
public:
    SamplerDesc desc;
};

// Where each attribute of a vertex lies: byte offsets of the position and the texture
// coordinate, or -1 for an attribute the layout does not have.
class InputLayout : public Unknown {
public:
    int32_t position_offset = -1;
    int32_t texcoord_offset = -1;
};

class Blob : public Unknown {
public:
    explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
    const void* GetBufferPointer() const { return bytes_.data(); }
    size_t GetBufferSize() const { return bytes_.size(); }

private:
    std::string bytes_;
};

struct Effect;
class VertexShader : public Unknown {
public:
    const Effect* effect = nullptr;
};
class PixelShader : public Unknown {
public:
    const Effect* effect = nullptr;
};

class Query : public Unknown {
public:
    std::atomic<bool> ended{false};
};

// ---- Shader effects ---------------------------------------------------------------------------

struct Float4 {
    float r, g, b, a;
};

enum class Stage { kVertex, kPixel };

struct VertexIn {
    float pos[3];
    float tex[2];
};
struct VertexOut {
    float pos[4];
    float var[2];
};

// What a pixel effect reads: the interpolated coordinate, the textures at pixel slots 0 and 1
// (null when unbound) and the pixel constant buffer at slot 0 (null when unbound).
struct PixelResources {
    const ShaderResourceView* srv[2];
    const uint8_t* constants;
    uint32_t constants_size;
};

struct Effect {
    const char* name;
    Stage stage;
    void (*vertex)(const VertexIn& in, const uint8_t* constants, uint32_t size, VertexOut& out);
    Float4 (*pixel)(const float var[2], const PixelResources& res);
    // The textured item's effect: where a pixel centre lands exactly on an opaque texel and the
    // transparency is 0, the texel's bytes can be stored as they are.
    bool textured_copy = false;
    // The textured arithmetic of textured-effect.h with the circular mask: rasterised in
    // textured spans, like textured_copy's effect when its texels are not copied.
    bool textured_circular = false;
    // The colour-matrix effects of the NV12 conversion: 1 gives the matrix's first column (the
    // Y plane), 2 its second and third (the chroma pairs). Rasterised in spans of their own.
    int matrix_columns = 0;
};

// The built-in effect of that name, or null.
const Effect* FindEffect(const std::string& name);

// Bilinear sample with clamped addressing at texel centres (i + 0.5) / size, mip level 0, as
// RGBA whatever the texture's byte order (B8G8R8X8 reads alpha 1, R8 and R8G8 fill 0 and 1).
Float4 Sample(const ShaderResourceView* view, float u, float v);

// The stand-in for the shader compiler: the file holds the line "fk-effect <name>". target is
// "vs_4_0" or "ps_4_0"; the code blob names the effect, the error blob says what went wrong.
HRESULT CompileFromFile(const wchar_t* path, const char* entry, const char* target, Blob** code, Blob** errors);
HRESULT Compile(const void* text, size_t length, const char* entry, const char* target, Blob** code, Blob** errors);

// Tests compare the general rasteriser with the fast spans; both give the same bytes.
void SetFastPathsEnabled(bool enabled);
bool FastPathsEnabled();
// Pixels stored by the texel copy since the start of the process.
uint64_t TexelCopyCount();

// ---- Device and immediate context ----------------------------------------------------------------

class Device;

// The immediate context. Its bound pipeline state is kept per calling thread, so a thread that
// draws never sees the targets, shaders or buffers that another thread bound.
class DeviceContext : public Unknown {
public:
    void IASetInputLayout(InputLayout* layout);
    void IASetVertexBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                            const uint32_t* offsets);
    void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset);
    void IASetPrimitiveTopology(Topology topology);
    void VSSetShader(VertexShader* shader);
    void VSSetConstantBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers);
    void PSSetShader(PixelShader* shader);
    void PSSetConstantBuffers(uint32_t slot, uint32_t count, Buffer* const* buffers);
    void PSSetShaderResources(uint32_t slot, uint32_t count, ShaderResourceView* const* views);
    void PSSetSamplers(uint32_t slot, uint32_t count, SamplerState* const* samplers);
    void OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth);
    void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencil_ref);
    void OMSetBlendState(BlendState* state, const float* factor, uint32_t sample_mask);
    void RSSetViewports(uint32_t count, const Viewport* viewports);

    void ClearRenderTargetView(RenderTargetView* view, const float colour[4]);
    void ClearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil);
    void DrawIndexed(uint32_t index_count, uint32_t start_index, int32_t base_vertex);
    void CopyResource(Resource* dst, Resource* src);
    // Copies data into a default-usage texture (rows of row_pitch bytes, box null for the whole
    // texture) or buffer (box left to right in bytes). Out-of-range boxes and other usages do nothing.
    void UpdateSubresource(Resource* dst, uint32_t subresource, const Box* box, const void* data, uint32_t row_pitch,
                           uint32_t depth_pitch);
    void ResolveSubresource(Resource* dst, uint32_t dst_sub, Resource* src, uint32_t src_sub, Format format);
    HRESULT Map(Resource* resource, uint32_t subresource, MapType type, uint32_t flags, MappedSubresource* mapped);
    void Unmap(Resource* resource, uint32_t subresource);
    // Clears the calling thread's bound state only.
    void ClearState();
    // A copy of the calling thread's bound state, to be put back by RestoreState (which takes
    // it over), so that a pass nested in another on the same thread leaves the outer one's
    // target, shaders and buffers bound.
    struct State;
    State* SaveState();
    void RestoreState(State* saved);
    void End(Query* query);
    HRESULT GetData(Query* query, void* data, uint32_t size, uint32_t flags);

private:
    friend class Device;
    DeviceContext() = default;
    ~DeviceContext() override;
    State& state();

    std::mutex states_lock_;
    std::vector<std::pair<uint64_t, State*>> states_;
};

class Device : public Unknown {
public:
    HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initial, Texture2D** out);
    HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* initial, Buffer** out);
    HRESULT CreateShaderResourceView(Resource* resource, const Format* format, ShaderResourceView** out);
    HRESULT CreateRenderTargetView(Resource* resource, const Format* format, RenderTargetView** out);
    HRESULT CreateDepthStencilView(Resource* resource, const Format* format, DepthStencilView** out);
    HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out);
    HRESULT CreateBlendState(const BlendDesc* desc, BlendState** out);
    HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** out);
    HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* bytecode, size_t length,
                              InputLayout** out);
    HRESULT CreateVertexShader(const void* bytecode, size_t length, VertexShader** out);
    HRESULT CreatePixelShader(const void* bytecode, size_t length, PixelShader** out);
    HRESULT CreateQuery(QueryType type, Query** out);
    HRESULT CheckFormatSupport(Format format, uint32_t* support);
    void GetImmediateContext(DeviceContext** out);

    // Test hook: the next `count` texture creations fail with hr (0 stops the injection).
    void InjectTextureFailure(HRESULT hr, int count = 1);

private:
    friend HRESULT CreateDevice(class Adapter*, Device**, DeviceContext**);
    Device();
    ~Device() override;

    DeviceContext* context_;
    std::atomic<int> fail_count_{0};
    std::atomic<HRESULT> fail_hr_{kOk};
};

// ---- DXGI -----------------------------------------------------------------------------------

class Output;

// The adapter's outputs are the monitors of the display layer (platform/display), in its order.
class Adapter : public Unknown {
public:
    std::string description = "swgfx software adapter";
    // Output i is monitor i; kNotFound past the last.
    HRESULT EnumOutputs(uint32_t index, Output** out);
};

// The monitor handle of an output (HMONITOR): the display layer's pointer-sized handle.
using MonitorHandle = uintptr_t;

struct Rect32 {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum Rotation : uint32_t { ROTATION_IDENTITY = 1 };
enum ColorSpace : uint32_t {
    COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
    COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,  // HDR: ST 2084 transfer, BT.2020 primaries
};

struct OutputDesc {
    char DeviceName[32] = {};  // UTF-8, the monitor's GDI-style device name
    Rect32 DesktopCoordinates;
    bool AttachedToDesktop = false;
    swgfx::Rotation Rotation = ROTATION_IDENTITY;
    MonitorHandle Monitor = 0;
};

struct OutputDesc1 : OutputDesc {
    uint32_t BitsPerColor = 8;
    swgfx::ColorSpace ColorSpace = COLOR_SPACE_RGB_FULL_G22_NONE_P709;
};

struct OutduplDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    swgfx::Rotation Rotation = ROTATION_IDENTITY;
    swgfx::Format Format = FORMAT_B8G8R8A8_UNORM;
    bool DesktopImageInSystemMemory = true;
};

struct OutduplFrameInfo {
    int64_t LastPresentTime = 0;  // 0 when the desktop picture did not change
    int64_t LastMouseUpdateTime = 0;
    uint32_t AccumulatedFrames = 0;
};

class OutputDuplication;

// IDXGIOutput, IDXGIOutput1 and IDXGIOutput6 are one object here, reached from the first through
// QueryOutput1 and QueryOutput6. The description is taken when the output is enumerated.
class Output : public Unknown {
public:
    HRESULT GetDesc(OutputDesc* desc) const;

protected:
    friend class Adapter;
    OutputDesc1 desc_;
};

class Output1 : public Output {
public:
    // kUnsupported when the monitor cannot be duplicated, kAccessDenied while access is lost,
    // kNotFound when the monitor went away.
    HRESULT DuplicateOutput(Device* device, OutputDuplication** out);
};

class Output6 : public Output1 {
public:
    HRESULT GetDesc1(OutputDesc1* desc) const;
};

HRESULT QueryOutput1(Output* output, Output1** out);
HRESULT QueryOutput6(Output* output, Output6** out);

// One monitor's desktop pictures. AcquireNextFrame never waits, whatever the time-out: it gives
// the picture as a new B8G8R8A8 texture when the monitor changed since the last one (the first
// call always does), kWaitTimeout with no resource when nothing changed, and kAccessLost from a
// loss on (a new duplication is needed). An acquired frame is given back with ReleaseFrame
// before the next AcquireNextFrame (else kInvalidCall).
class OutputDuplication : public Unknown {
public:
    HRESULT AcquireNextFrame(uint32_t timeout_ms, OutduplFrameInfo* info, Resource** desktop);
    HRESULT ReleaseFrame();
    void GetDesc(OutduplDesc* desc) const { *desc = desc_; }

private:
    friend class Output1;
    OutputDuplication() = default;
    ~OutputDuplication() override;
    struct Source;
    Source* source_ = nullptr;
    Ref<Device> device_;
    OutduplDesc desc_;
    bool holding_ = false;
    bool lost_ = false;
};

// The Texture2D behind a resource (QueryInterface), or kNoInterface.
HRESULT QueryTexture2D(Resource* resource, Texture2D** out);

// Test hooks for the whole process: the next `count` output enumerations (of an index that
// exists) or output descriptions fail with hr (kOk stops the injection).
void InjectEnumOutputsFailure(HRESULT hr, int count = 1);
void InjectOutputDescFailure(HRESULT hr, int count = 1);

struct SwapChainDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    swgfx::Format Format = FORMAT_R8G8B8A8_UNORM;
    uint32_t SampleCount = 1;
    uint32_t BufferCount = 1;
    void* OutputWindow = nullptr;
};

// DXGI's view of a CPU-readable (staging) texture: its size and rows, mapped for reading.
struct SurfaceDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    swgfx::Format Format = FORMAT_UNKNOWN;
};
struct MappedRect {
    int32_t Pitch = 0;
    uint8_t* pBits = nullptr;
};
enum : uint32_t { DXGI_MAP_READ = 1 };

class Surface : public Unknown {
public:
    void GetDesc(SurfaceDesc* desc) const;
    HRESULT Map(MappedRect* mapped, uint32_t flags);
    HRESULT Unmap();

private:
    friend HRESULT QuerySurface(Texture2D* texture, Surface** out);
    Ref<Texture2D> texture_;
};

// The texture's IDXGISurface (a staging texture with CPU read access only).
HRESULT QuerySurface(Texture2D* texture, Surface** out);
// Test hooks for the whole process: the next `count` surface queries or surface maps fail with hr
// (kOk stops the injection).
void InjectSurfaceFailure(HRESULT hr, int count = 1);
void InjectSurfaceMapFailure(HRESULT hr, int count = 1);
// Test hook for the whole process: the next `count` reads of staging textures through the
// context's Map fail with `hr` (kOk stops the injection).
void InjectStagingMapFailure(HRESULT hr, int count = 1);
// Test hook for the whole process: the next `count` query reads answer "not done yet" (kFalse)
// as a GPU still copying would (0 stops the injection).
void InjectQueryPending(int count);

class WindowPresenter;

// Why the calling thread's last swap chain creation or Present failed on its window.
const char* LastWindowError();

// A swap chain whose Present copies the back buffer to a front buffer that can be read and, for
// an X11 window (its id as the output window), into the window.
class SwapChain : public Unknown {
public:
    HRESULT GetBuffer(uint32_t index, Texture2D** out);
    // kInvalidCall once the output window is gone (nothing is put into it from then on).
    HRESULT Present(uint32_t sync_interval, uint32_t flags);
    HRESULT ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format, uint32_t flags);
    void GetDesc(SwapChainDesc* desc) const { *desc = desc_; }
    // A copy of the front buffer: the picture of the last Present.
    std::vector<uint8_t> ReadFront(uint32_t* pitch) const;

private:
    friend class Factory;
    HRESULT Make(Device* device, const SwapChainDesc& desc);
    ~SwapChain() override;
    Ref<Device> device_;
    WindowPresenter* presenter_ = nullptr;
    SwapChainDesc desc_;
    Ref<Texture2D> back_;
    mutable std::mutex front_lock_;
    std::vector<uint8_t> front_;
    uint32_t front_pitch_ = 0;
};

enum : uint32_t { MWA_NO_ALT_ENTER = 0x2 };

class Factory : public Unknown {
public:
    // One adapter, at index 0; kNotFound after it.
    HRESULT EnumAdapters1(uint32_t index, Adapter** out);
    // No window messages to filter here.
    HRESULT MakeWindowAssociation(void* window, uint32_t flags) { return kOk; }
    HRESULT CreateSwapChain(Device* device, const SwapChainDesc* desc, SwapChain** out);
};

HRESULT CreateFactory1(Factory** out);
// A device on the adapter with its immediate context (the adapter may be null).
HRESULT CreateDevice(Adapter* adapter, Device** device, DeviceContext** context);

}  // namespace swgfx

#endif  // SWGFX_SWGFX_H
