// The built-in effects that stand in for compiled shaders, and the "compiler" that reads the
// one-line manifests of the shader folder.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "swgfx/swgfx.h"
#include "textured-effect.h"

namespace swgfx {

namespace {

// Row-vector (x, y, z, 1) times the 4x4 matrix at the start of the constants.
void TransformPosition(const float in[3], const uint8_t* constants, uint32_t size, float out[4]) {
    // Each output column c sums in[0..2] times constants c, 4+c and 8+c, plus constant 12+c as the
    // w = 1 term, so the matrix is row-major with translation in its last row. For example, the
    // identity matrix with translation (5, 0, 0) maps (1, 2, 3) to (6, 2, 3, 1).
    for (uint32_t col = 0; col < 4; ++col) {
        out[col] = in[0] * ConstantAt(constants, size, col) + in[1] * ConstantAt(constants, size, 4 + col) +
                   in[2] * ConstantAt(constants, size, 8 + col) + ConstantAt(constants, size, 12 + col);
    }
}

void ColorVs(const VertexIn& in, const uint8_t* constants, uint32_t size, VertexOut& out) {
    TransformPosition(in.pos, constants, size, out.pos);
    // The colour effect has no per-vertex coordinate, so both varyings are zeroed and the pixel
    // stage gets defined values.
    out.var[0] = out.var[1] = 0.f;
}

void TexVs(const VertexIn& in, const uint8_t* constants, uint32_t size, VertexOut& out) {
    TransformPosition(in.pos, constants, size, out.pos);
    out.var[0] = in.tex[0];
    out.var[1] = in.tex[1];
}

// The conversion quad is given in clip space already.
void ToNv12Vs(const VertexIn& in, const uint8_t*, uint32_t, VertexOut& out) {
    // The position is copied with w = 1 and the constants are ignored, so only the viewport
    // decides where the quad lands.
    out.pos[0] = in.pos[0];
    out.pos[1] = in.pos[1];
    out.pos[2] = in.pos[2];
    out.pos[3] = 1.f;
    out.var[0] = in.tex[0];
    out.var[1] = in.tex[1];
}

Float4 ColorPs(const float[2], const PixelResources& res) {
    return {ConstantAt(res.constants, res.constants_size, 0), ConstantAt(res.constants, res.constants_size, 1),
            ConstantAt(res.constants, res.constants_size, 2), ConstantAt(res.constants, res.constants_size, 3)};
}

// Quads carry v = 0 on their lower edge while a texture's first row is its top: sampling at
// 1 - v shows pictures upright.
Float4 SampleUpright(const PixelResources& res, int slot, const float var[2]) {
    // Only v is flipped: a varying of (0.3, 0.25) samples the texture at (0.3, 0.75).
    return Sample(res.srv[slot], var[0], 1.f - var[1]);
}

Float4 TexRgba(const float var[2], const PixelResources& res, bool circular) {
    // Slot 0 is sampled at (u, t) exactly as TexturedColour passes them, with no 1 - v flip, and
    // circular picks the masked variant.
    return TexturedColour(var, res.constants, res.constants_size, circular,
                          [&](float u, float t) { return Sample(res.srv[0], u, t); });
}

Float4 TexRgbaPs(const float var[2], const PixelResources& res) {
    return TexRgba(var, res, false);
}

Float4 TexRgbaCircularPs(const float var[2], const PixelResources& res) {
    return TexRgba(var, res, true);
}

// Column `col` of the row-per-input-channel colour matrix applied to (R, G, B, 1).
float MatrixColumn(const Float4& c, const PixelResources& res, uint32_t col) {
    // For column 0 this reads constants 0, 4, 8 and 12: the R, G and B weights followed by the
    // offset.
    return c.r * ConstantAt(res.constants, res.constants_size, col) +
           c.g * ConstantAt(res.constants, res.constants_size, 4 + col) +
           c.b * ConstantAt(res.constants, res.constants_size, 8 + col) +
           ConstantAt(res.constants, res.constants_size, 12 + col);
}

Float4 ToYPs(const float var[2], const PixelResources& res) {
    const Float4 c = SampleUpright(res, 0, var);
    // Only the first matrix column is computed, placed in the red channel, with alpha fixed at 1.
    return {MatrixColumn(c, res, 0), 0.f, 0.f, 1.f};
}

Float4 ToUvPs(const float var[2], const PixelResources& res) {
    const Float4 c = SampleUpright(res, 0, var);
    // Columns 1 and 2 go to red and green, so one output pixel carries both chroma values of the
    // pair.
    return {MatrixColumn(c, res, 1), MatrixColumn(c, res, 2), 0.f, 1.f};
}

// Transitions: slot 0 to slot 1 by the first constant (0 shows slot 0, 1 slot 1).
Float4 CrossfadePs(const float var[2], const PixelResources& res) {
    // p is used without clamping, so a value outside 0..1 extrapolates past either picture.
    const float p = ConstantAt(res.constants, res.constants_size, 0);
    const Float4 a = SampleUpright(res, 0, var), b = SampleUpright(res, 1, var);
    // Each channel, alpha included, is a + (b - a) * p. With a.r = 0.2, b.r = 0.6 and p = 0.25 the
    // result is 0.3.
    return {a.r + (b.r - a.r) * p, a.g + (b.g - a.g) * p, a.b + (b.b - a.b) * p, a.a + (b.a - a.a) * p};
}

Float4 GrayscalePs(const float var[2], const PixelResources& res) {
    const Float4 c = SampleUpright(res, 0, var);
    // These are the BT.709 luma weights, and the sampled alpha is kept unchanged.
    const float y = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return {y, y, y, c.a};
}

Float4 TintPs(const float var[2], const PixelResources& res) {
    const Float4 c = SampleUpright(res, 0, var);
    // Each channel is scaled by its own constant (0 to 3), so constants of (1, 1, 1, 1) leave the
    // picture as it is.
    return {
        c.r * ConstantAt(res.constants, res.constants_size, 0), c.g * ConstantAt(res.constants, res.constants_size, 1),
        c.b * ConstantAt(res.constants, res.constants_size, 2), c.a * ConstantAt(res.constants, res.constants_size, 3)};
}

// The unnamed trailing fields are, in order, textured_copy, textured_circular and matrix_columns.
// "color" appears once per stage, and the stage keeps the two entries apart.
const Effect kEffects[] = {
    {"color", Stage::kVertex, ColorVs, nullptr},
    {"tex", Stage::kVertex, TexVs, nullptr},
    {"to_nv12", Stage::kVertex, ToNv12Vs, nullptr},
    {"color", Stage::kPixel, nullptr, ColorPs},
    {"tex_rgba", Stage::kPixel, nullptr, TexRgbaPs, true},
    {"tex_rgba_circular", Stage::kPixel, nullptr, TexRgbaCircularPs, false, true},
    {"to_y", Stage::kPixel, nullptr, ToYPs, false, false, 1},
    {"to_uv", Stage::kPixel, nullptr, ToUvPs, false, false, 2},
    {"crossfade", Stage::kPixel, nullptr, CrossfadePs},
    {"grayscale", Stage::kPixel, nullptr, GrayscalePs},
    {"tint", Stage::kPixel, nullptr, TintPs},
};

// This is a linear scan that returns the first entry matching both stage and name, or null when
// none matches.
const Effect* Find(const std::string& name, Stage stage) {
    for (const Effect& e : kEffects)
        if (e.stage == stage && name == e.name)
            return &e;
    return nullptr;
}

// Compiled code is "<stage letter><name>", so an effect of one stage never loads into the other.
std::string CodeOf(const Effect& e) {
    // The code has the form "v:" or "p:" followed by the name, for example "p:tint", which
    // FindEffect parses back.
    return std::string(e.stage == Stage::kVertex ? "v:" : "p:") + e.name;
}

// The error blob is created with one reference that the caller owns. When errors is null, only
// kFail is returned.
HRESULT Fail(const std::string& source, const std::string& reason, Blob** errors) {
    if (errors)
        *errors = new Blob(source + ": error: " + reason);
    return kFail;
}

}  // namespace

const Effect* FindEffect(const std::string& code) {
    // "p:tint" looks up "tint" among the pixel effects. "x:tint" and one-character codes give
    // null, and "v:" searches for an empty name that no entry has.
    if (code.size() < 2 || code[1] != ':')
        return nullptr;
    if (code[0] == 'v')
        return Find(code.substr(2), Stage::kVertex);
    if (code[0] == 'p')
        return Find(code.substr(2), Stage::kPixel);
    return nullptr;
}

namespace {

HRESULT CompileText(const std::string& text, const std::string& source, const char* entry, const char* target,
                    Blob** code, Blob** errors) {
    // Both outputs are nulled before any check, so every failure path leaves no stale blob
    // pointers.
    if (code)
        *code = nullptr;
    if (errors)
        *errors = nullptr;
    Stage stage;
    // A null target is reported as "(null)" rather than dereferenced.
    if (target && strcmp(target, "vs_4_0") == 0)
        stage = Stage::kVertex;
    else if (target && strcmp(target, "ps_4_0") == 0)
        stage = Stage::kPixel;
    else
        return Fail(source, std::string("unsupported target ") + (target ? target : "(null)"), errors);
    if (!entry || strcmp(entry, "main") != 0)
        return Fail(source, "the entry point must be main", errors);

    // Only the text before the first newline is read, and later lines are ignored. When there is
    // no newline, find gives npos and substr takes the whole text.
    std::istringstream in(text.substr(0, text.find('\n')));
    std::string word, name, extra;
    in >> word >> name >> extra;
    if (word != "fk-effect")
        return Fail(source,
                    word.empty() ? "empty manifest, expected \"fk-effect <name>\""
                                 : "unknown directive \"" + word + "\", expected \"fk-effect <name>\"",
                    errors);
    if (name.empty())
        return Fail(source, "fk-effect names no effect", errors);
    if (!extra.empty())
        return Fail(source, "unexpected text after the effect name", errors);
    // When the name exists only in the other stage, the message names the stage mismatch instead
    // of calling the effect unknown.
    const Effect* effect = Find(name, stage);
    if (!effect) {
        const Effect* other = Find(name, stage == Stage::kVertex ? Stage::kPixel : Stage::kVertex);
        return Fail(source,
                    other ? "effect \"" + name + "\" is a " + (stage == Stage::kVertex ? "pixel" : "vertex") +
                                " effect, not a " + (stage == Stage::kVertex ? "vertex" : "pixel") + " one"
                          : "unknown effect \"" + name + "\"",
                    errors);
    }
    // A null code pointer still validates the manifest and returns kOk without making a blob.
    if (code)
        *code = new Blob(CodeOf(*effect));
    return kOk;
}

// Engine paths are UTF-32 wide text holding UTF-8 names; the file system takes the bytes.
std::string Narrow(const wchar_t* path) {
    // Each wide character is encoded as UTF-8. For example, U+00E9 takes the two-byte branch and
    // gives 0xC3 0xA9.
    std::string out;
    for (; *path; ++path) {
        const uint32_t c = static_cast<uint32_t>(*path);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Values of 0x10000 and above take four bytes, for example U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

HRESULT CompileFromFile(const wchar_t* path, const char* entry, const char* target, Blob** code, Blob** errors) {
    if (code)
        *code = nullptr;
    if (errors)
        *errors = nullptr;
    // A null path returns kInvalidArg with no error blob, unlike the file errors below.
    if (!path)
        return kInvalidArg;
    // The narrowed name is used both to open the file and as the source in error messages.
    const std::string name = Narrow(path);
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return Fail(name, "cannot open the file", errors);
    std::ostringstream text;
    // The whole file is read through the stream buffer. Only bad() is checked, because eof on a
    // short file is normal.
    text << file.rdbuf();
    if (file.bad())
        return Fail(name, "cannot read the file", errors);
    return CompileText(text.str(), name, entry, target, code, errors);
}

HRESULT Compile(const void* text, size_t length, const char* entry, const char* target, Blob** code, Blob** errors) {
    if (!text)
        return kInvalidArg;
    // Exactly length bytes are copied, so the text needs no terminator, and errors name "(memory)"
    // as the source.
    return CompileText(std::string(static_cast<const char*>(text), length), "(memory)", entry, target, code, errors);
}

}  // namespace swgfx
