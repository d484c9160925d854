// The camera object that holds the projection and model-view matrices of the 2-D (and the
// simulator's perspective) views and loads them into GL.
#pragma once

class xcam_class {
  public:
    xcam_class();
    void SetupOrtho(double left, double right, double bottom, double top, double near_z,
                    double far_z);
    void SetupFrustum(double left, double right, double bottom, double top, double near_z,
                      double far_z);
    void Identity(); // model-view back to the identity

    double proj[16];
    double model[16];
};
