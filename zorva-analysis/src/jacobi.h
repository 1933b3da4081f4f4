#pragma once
// The eigen-decomposition of a small dense symmetric matrix by cyclic Jacobi rotations: the
// Ritz step of the Lanczos iterations of eigenvector centrality and of the magnetic
// Laplacian.
#include <vector>

namespace zorva::analysis::jacobi {

// At most 100 sweeps, until the off-diagonal squares sum below 1e-30: T ends (nearly)
// diagonal, holding the eigenvalues; Q, rotated alike, holds the eigenvectors in its
// columns when it starts as the identity.
void decompose(std::vector<std::vector<double>>& t, std::vector<std::vector<double>>& q);

}  // namespace zorva::analysis::jacobi
