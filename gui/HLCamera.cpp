/*
 * Keeps its own copy of the projection and model-view matrices and loads each into GL as it is
 * built. Both projection setups switch back to GL_MODELVIEW, so later transforms land on the
 * model-view matrix.
 */
#include "gui/HLCamera.h"

#include <GL/gl.h>
#include <GL/glext.h> // what came after GL 1.1; Windows' gl.h stops there

#include "gui/MatrixUtils.h"

// Both matrices hold the identity until a setup call replaces them.
xcam_class::xcam_class() {
    setIdentityMatrix(proj);
    setIdentityMatrix(model);
}

void xcam_class::SetupOrtho(double left, double right, double bottom, double top, double near_z,
                            double far_z) {
    buildOrthoMatrix(proj, left, right, bottom, top, near_z, far_z);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(proj);
    glMatrixMode(GL_MODELVIEW);
}

void xcam_class::SetupFrustum(double left, double right, double bottom, double top, double near_z,
                              double far_z) {
    buildFrustumMatrix(proj, left, right, bottom, top, near_z, far_z);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(proj);
    glMatrixMode(GL_MODELVIEW);
}

void xcam_class::Identity() {
    setIdentityMatrix(model);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(model);
}
