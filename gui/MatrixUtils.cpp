/*
 * Builds the camera's column-major 4×4 projection matrices and does the few 3-vector operations it
 * needs. Each function writes straight into the caller's array and keeps no state.
 */
#include "gui/MatrixUtils.h"

#include <cmath>

void setIdentityMatrix(double m[16]) {
    // Indices 0, 5, 10 and 15 are the ones divisible by 5, which is the diagonal of a 4×4 array.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void buildOrthoMatrix(double m[16], double left, double right, double bottom, double top,
                      double near_z, double far_z) {
    setIdentityMatrix(m);
    m[0] = 2.0 / (right - left);
    m[5] = 2.0 / (top - bottom);
    m[10] = -2.0 / (far_z - near_z);
    // Entries 12, 13 and 14 form the translation column of a column-major matrix. Each bound pair
    // must differ, or these divisions are by zero.
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(far_z + near_z) / (far_z - near_z);
}

void buildFrustumMatrix(double m[16], double left, double right, double bottom, double top,
                        double near_z, double far_z) {
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0;
    m[0] = 2.0 * near_z / (right - left);
    m[5] = 2.0 * near_z / (top - bottom);
    m[8] = (right + left) / (right - left);
    m[9] = (top + bottom) / (top - bottom);
    m[10] = -(far_z + near_z) / (far_z - near_z);
    // This entry copies -z into w, so the later divide by w gives the perspective.
    m[11] = -1.0;
    m[14] = -2.0 * far_z * near_z / (far_z - near_z);
}

void vec3_assign(double out[3], double x, double y, double z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void vec3_normalize(double v[3]) {
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len == 0.0) return;
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

void vec3_cross(double out[3], const double a[3], const double b[3]) {
    // The components go to locals first, so out may be the same array as a or b.
    double x = a[1] * b[2] - a[2] * b[1];
    double y = a[2] * b[0] - a[0] * b[2];
    double z = a[0] * b[1] - a[1] * b[0];
    vec3_assign(out, x, y, z);
}
