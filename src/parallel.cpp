#include "parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace pyra {

namespace {

// Most blocks a pass is cut into, whatever a caller asks for.
constexpr int MAX_BLOCKS = 64;

// Samples below which a further thread costs more than it saves.
constexpr long SAMPLES_PER_THREAD = 1L << 15;

// First item of block `block` of `blocks` over [0, count).
int Block_Start(int count, int blocks, int block) {
  return static_cast<int>(static_cast<long long>(count) * block / blocks);
}

bool Processor_Has_Avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

bool Uses_Avx2(Vector choice) {
  return choice != Vector::plain && Processor_Has_Avx2();
}

void For_Blocks(int threads, int count,
                const std::function<void(int, int, int)>& work) {
  if (count <= 0) return;
  const int blocks = std::max(1, std::min({threads, count, MAX_BLOCKS}));
  if (blocks == 1) {
    work(0, 0, count);
    return;
  }
  std::exception_ptr failures[MAX_BLOCKS];
  auto run = [&](int block) {
    try {
      work(block, Block_Start(count, blocks, block),
           Block_Start(count, blocks, block + 1));
    } catch (...) {
      failures[block] = std::current_exception();
    }
  };
  std::thread helpers[MAX_BLOCKS];
  bool started[MAX_BLOCKS] = {};
  for (int block = 1; block < blocks; ++block) {
    try {
      helpers[block] = std::thread(run, block);
      started[block] = true;
    } catch (const std::system_error&) {
      // No thread to be had: the caller runs this block itself below.
    }
  }
  run(0);
  for (int block = 1; block < blocks; ++block) {
    if (started[block])
      helpers[block].join();
    else
      run(block);
  }
  for (int block = 0; block < blocks; ++block)
    if (failures[block]) std::rethrow_exception(failures[block]);
}

int Threads_For(int threads, long samples) {
  const long worth = std::max(1L, samples / SAMPLES_PER_THREAD);
  return static_cast<int>(std::min(static_cast<long>(std::max(threads, 1)),
                                   worth));
}

}  // namespace pyra
