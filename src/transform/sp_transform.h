// The one-dimensional step of the reversible S+P integer pyramid; the
// pyramid's passes over a plane run it on strips (transform/kernels.h).
#ifndef PYRA_TRANSFORM_SP_TRANSFORM_H
#define PYRA_TRANSFORM_SP_TRANSFORM_H

namespace pyra {

// One forward S+P step: 2n samples of x into n averages and n predicted
// differences (n >= 2). x must not overlap low or high.
void SP_Transform(int n, const int* x, int* low, int* high);
// Exact inverse of SP_Transform; high is modified in place.
void SP_Recover(int n, const int* low, int* high, int* x);

}  // namespace pyra

#endif
