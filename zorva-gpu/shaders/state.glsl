// The adaptive-step record of the GPU solver.
struct State {
  float step;
  float energy0;
  uint progress;
  uint iter;
  float cooling;
  float tol_step;
  uint converged;
  float energy;
};
