// Small matrix and vector helpers for the camera: column-major 4×4 matrices in double
// precision, as OpenGL loads them.
#pragma once

void setIdentityMatrix(double m[16]);
// The standard orthographic projection (glOrtho's matrix).
void buildOrthoMatrix(double m[16], double left, double right, double bottom, double top,
                      double near_z, double far_z);
// The standard perspective frustum (glFrustum's matrix).
void buildFrustumMatrix(double m[16], double left, double right, double bottom, double top,
                        double near_z, double far_z);

void vec3_assign(double out[3], double x, double y, double z);
void vec3_normalize(double v[3]); // leaves a zero vector unchanged
void vec3_cross(double out[3], const double a[3], const double b[3]);
