#include "base/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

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

// The pass in hand, which the helpers wait for: a new one has a new
// generation number.
struct Thread_Team::Shared {
  std::mutex mutex;
  std::condition_variable posted, finished;
  unsigned generation = 0;
  bool stopping = false;
  const Block_Work* work = nullptr;
  int count = 0, blocks = 0;
  int running = 0;  // helpers' blocks not yet ended
  std::exception_ptr failures[MAX_BLOCKS];

  // Block `block` of the pass in hand; its failure is kept for the caller.
  void run_block(int block) {
    try {
      (*work)(block, Block_Start(count, blocks, block),
              Block_Start(count, blocks, block + 1));
    } catch (...) {
      failures[block] = std::current_exception();
    }
  }
};

Thread_Team::Thread_Team(int threads) : shared_(new Shared) {
  const int wanted = std::min(threads, MAX_BLOCKS) - 1;
  if (wanted > 0) helpers_.reserve(wanted);
  for (int index = 1; index <= wanted; ++index) {
    try {
      helpers_.emplace_back(&Thread_Team::serve, this, index);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: a smaller team
    }
  }
}

Thread_Team::~Thread_Team() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->posted.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

// Helper `index` runs block `index` of every pass that has one.
void Thread_Team::serve(int index) {
  Shared& shared = *shared_;
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    shared.posted.wait(
        lock, [&] { return shared.stopping || shared.generation != seen; });
    if (shared.stopping) return;
    seen = shared.generation;
    if (index >= shared.blocks) continue;
    lock.unlock();
    shared.run_block(index);
    lock.lock();
    if (--shared.running == 0) shared.finished.notify_one();
  }
}

void Thread_Team::run(int threads, int count, const Block_Work& work) {
  if (count <= 0) return;
  const int blocks = std::max(1, std::min({threads, count, size()}));
  if (blocks == 1) {
    work(0, 0, count);
    return;
  }
  Shared& shared = *shared_;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.work = &work;
    shared.count = count;
    shared.blocks = blocks;
    shared.running = blocks - 1;
    for (int block = 0; block < blocks; ++block)
      shared.failures[block] = nullptr;
    ++shared.generation;
  }
  shared.posted.notify_all();
  shared.run_block(0);
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.finished.wait(lock, [&] { return shared.running == 0; });
  }
  for (int block = 0; block < blocks; ++block)
    if (shared.failures[block]) std::rethrow_exception(shared.failures[block]);
}

void For_Blocks(int threads, int count, const Block_Work& work) {
  const int blocks = std::max(1, std::min(threads, count));
  if (blocks == 1) {
    if (count > 0) work(0, 0, count);
    return;
  }
  Thread_Team(blocks).run(blocks, count, work);
}

int Threads_For(int threads, long samples) {
  const long worth = std::max(1L, samples / SAMPLES_PER_THREAD);
  return static_cast<int>(
      std::min(static_cast<long>(std::max(threads, 1)), worth));
}

}  // namespace pyra
