// Splitting a pass over an image between threads, and the choice of the
// instructions its kernels run on. A pass cuts its lines, columns or strips
// into contiguous blocks; every sample is still computed by the same
// operations in the same order, so the thread count never changes a value.
#ifndef PYRA_PARALLEL_H
#define PYRA_PARALLEL_H

#include <functional>

namespace pyra {

// Instructions of the transforms' kernels: the widest the processor runs
// (automatic), the plain ones of every target, or AVX2 where the processor
// has it (plain elsewhere). Every choice gives the same values.
enum class Vector { automatic, plain, avx2 };

// Whether the kernels of `choice` run AVX2 on this processor.
bool Uses_Avx2(Vector choice);

// Runs work(block, first, end) for contiguous blocks [first, end) that
// together cover [0, count), at most `threads` of them and never an empty
// one; block numbers go 0, 1, ... in the order of the blocks. The calling
// thread runs block 0 and waits for the others; threads <= 1 runs a single
// block inline, creating no thread. An exception thrown by a block reaches
// the caller once every block has ended (the first block's, if several).
void For_Blocks(int threads, int count,
                const std::function<void(int block, int first, int end)>& work);

// Threads worth starting for a pass over `samples` samples: a thread costs
// about as much to start as a few thousand samples take to filter.
int Threads_For(int threads, long samples);

}  // namespace pyra

#endif
