// A row-vector 4x4 float matrix and the few constructions the graphics layer needs: a point is
// the row (x, y, z, 1) multiplied on the right, so A * B applies A first.
#ifndef FRAMEKIT_GRAPHICS_FK_MATRIX_H
#define FRAMEKIT_GRAPHICS_FK_MATRIX_H

#include <cmath>

namespace fkmath {

struct Matrix {
    float m[4][4];
};

inline Matrix Identity() {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

inline Matrix operator*(const Matrix& a, const Matrix& b) {
    return Multiply(a, b);
}

inline Matrix Scaling(float x, float y, float z) {
    return {{{x, 0, 0, 0}, {0, y, 0, 0}, {0, 0, z, 0}, {0, 0, 0, 1}}};
}

inline Matrix Translation(float x, float y, float z) {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
}

// Rows (cos, sin) and (-sin, cos): a positive angle turns counter-clockwise with y up.
inline Matrix RotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// Left-handed view looking from eye along dir.
inline Matrix LookToLH(const float eye[3], const float dir[3], const float up[3]) {
    auto norm = [](float v[3]) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
    };
    auto cross = [](const float a[3], const float b[3], float r[3]) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    float z[3] = {dir[0], dir[1], dir[2]};
    norm(z);
    float x[3];
    cross(up, z, x);
    norm(x);
    float y[3];
    cross(z, x, y);
    return {{{x[0], y[0], z[0], 0},
             {x[1], y[1], z[1], 0},
             {x[2], y[2], z[2], 0},
             {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1}}};
}

// Left-handed orthographic projection of the box [l, r] x [b, t] x [n, f] onto clip space
// ([-1, 1] in x and y, [0, 1] in depth).
inline Matrix OrthographicOffCenterLH(float l, float r, float b, float t, float n, float f) {
    const float w = 1.f / (r - l), h = 1.f / (t - b), d = 1.f / (f - n);
    return {{{2 * w, 0, 0, 0}, {0, 2 * h, 0, 0}, {0, 0, d, 0}, {-(l + r) * w, -(t + b) * h, -d * n, 1}}};
}

// The projection every canvas of the engine is drawn with: origin at the centre, y up.
inline Matrix CanvasProjection(float width, float height) {
    return OrthographicOffCenterLH(-width / 2, width / 2, -height / 2, height / 2, 0.1f, 100.f);
}

// The point (x, y, z, 1) through the matrix.
inline void TransformPoint(const Matrix& a, const float in[3], float out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = in[0] * a.m[0][j] + in[1] * a.m[1][j] + in[2] * a.m[2][j] + a.m[3][j];
}

}  // namespace fkmath

#endif  // FRAMEKIT_GRAPHICS_FK_MATRIX_H
