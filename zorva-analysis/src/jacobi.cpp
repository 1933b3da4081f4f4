/*
 * Diagonalises a symmetric matrix in place by zeroing one off-diagonal pair at a time and applying
 * each rotation to the accumulated basis as well; the eigenvalues come out unsorted.
 */
#include "jacobi.h"

#include <cmath>

namespace zorva::analysis::jacobi {

void decompose(std::vector<std::vector<double>>& t, std::vector<std::vector<double>>& q) {
  const std::size_t k = t.size();
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < k; ++p)
      for (std::size_t r = 0; r < k; ++r)
        if (p != r) off += t[p][r] * t[p][r];
    if (off < 1e-30) return;
    for (std::size_t p = 0; p + 1 < k; ++p)
      for (std::size_t r = p + 1; r < k; ++r) {
        // Keeps a zero entry out of the division below.
        if (std::fabs(t[p][r]) < 1e-300) continue;
        const double theta = (t[r][r] - t[p][p]) / (2.0 * t[p][r]);
        // The smaller root keeps the angle within 45 degrees: [[2, 1], [1, 2]] gives theta 0, tan
        // 1 and the diagonal 1, 3.
        const double tan = theta == 0.0 ? 1.0 : std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(tan * tan + 1.0), s = tan * c;
        for (std::size_t i = 0; i < k; ++i) {
          // Both updates need the old pair.
          const double a = t[i][p], b = t[i][r];
          t[i][p] = c * a - s * b;
          t[i][r] = s * a + c * b;
        }
        for (std::size_t g = 0; g < k; ++g) {
          const double a = t[p][g], b = t[r][g];
          t[p][g] = c * a - s * b;
          t[r][g] = s * a + c * b;
        }
        for (std::size_t i = 0; i < k; ++i) {
          const double a = q[i][p], b = q[i][r];
          q[i][p] = c * a - s * b;
          q[i][r] = s * a + c * b;
        }
      }
  }
}

}  // namespace zorva::analysis::jacobi
