// Splitting a pass over an image between threads, and the choice of the
// instructions its kernels run on. A pass cuts its lines, columns or strips
// into contiguous blocks; every sample is still computed by the same
// operations in the same order, so the thread count never changes a value.
#ifndef PYRA_BASE_PARALLEL_H
#define PYRA_BASE_PARALLEL_H

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace pyra {

// Bytes of a cache line: data that two threads write at once keeps lines
// of its own, or each write moves the line from one core to the other.
constexpr int CACHE_LINE = 64;

// Instructions of the transforms' kernels: the widest the processor runs
// (automatic), the plain ones of every target, or AVX2 where the processor
// has it (plain elsewhere). Every choice gives the same values.
enum class Vector { automatic, plain, avx2 };

// Whether the kernels of `choice` run AVX2 on this processor.
bool Uses_Avx2(Vector choice);

// The work of a pass: work(block, first, end) for the items first .. end - 1.
using Block_Work = std::function<void(int block, int first, int end)>;

// Threads that a run keeps for a series of passes: waking a waiting thread
// costs far less than starting one. Helpers that the system refuses are
// done without; the team is then smaller.
class Thread_Team {
 public:
  // A team of up to `threads` threads, the calling one included.
  explicit Thread_Team(int threads);
  ~Thread_Team();
  Thread_Team(const Thread_Team&) = delete;
  Thread_Team& operator=(const Thread_Team&) = delete;

  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs `work` over contiguous blocks [first, end) that together cover
  // [0, count), at most `threads` (and size()) of them and never an empty
  // one; block numbers go 0, 1, ... in the order of the blocks. The calling
  // thread runs block 0 and waits for the others; a single block runs
  // inline. An exception thrown by a block reaches the caller once every
  // block has ended (the first block's, if several).
  void run(int threads, int count, const Block_Work& work);

 private:
  struct Shared;
  void serve(int index);

  std::unique_ptr<Shared> shared_;
  std::vector<std::thread> helpers_;
};

// One pass as Thread_Team::run, on threads started for it alone.
void For_Blocks(int threads, int count, const Block_Work& work);

// Threads worth starting for a pass over `samples` samples: a thread costs
// about as much to wake as a few thousand samples take to filter.
int Threads_For(int threads, long samples);

}  // namespace pyra

#endif
