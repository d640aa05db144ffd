// A bounded ring that hands items from one producing thread to one
// consuming thread in blocks: the producer fills a block of its own, item by
// item, and hands it over whole, so that the threads meet once a block and
// not once an item. Either side waits by spinning a while, then sleeping.
//
// The consumer may stop the exchange (stop()): the producer then drops what
// it pushes and learns of it from stopped(). When no second thread is to be
// had, the ring codes inline: each block the producer hands over goes to the
// consumer's function at once, in the producer's thread.
#ifndef PYRA_BASE_BLOCK_RING_H
#define PYRA_BASE_BLOCK_RING_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/failure.h"
#include "base/parallel.h"

namespace pyra {

template <class Item>
class Block_Ring {
 public:
  // Consumes `count` items in order; false stops the exchange.
  using Consume = std::function<bool(const Item* items, int count)>;

  static constexpr int BLOCK = 2048;  // items of a block
  static constexpr int BLOCKS = 8;    // blocks of the ring

  Block_Ring()
      : items_(new (std::nothrow) Item[BLOCK * BLOCKS]), block_(items_.get()) {
    Test_Pointer(block_, "Block_Ring");
  }
  Block_Ring(const Block_Ring&) = delete;
  Block_Ring& operator=(const Block_Ring&) = delete;

  // ---- producer

  // Inlined at every step of the producer; the hand-over, once a block,
  // stays out of its way.
  __attribute__((always_inline)) void push(const Item& item) {
    if (__builtin_expect(fill_ == BLOCK, 0)) hand_over();
    block_[fill_++] = item;
  }
  // Hands over the items pushed so far.
  void flush() {
    if (fill_ > 0) hand_over();
  }
  // Flushes and tells the consumer that no item follows.
  void finish() {
    flush();
    finished_.store(true);
    wake();
  }
  // Tells the consumer to stop at once, without the items in hand: the
  // producer failed.
  void abandon() {
    stopped_.store(true);
    finished_.store(true);
    wake();
  }
  // Whether the consumer has stopped: items pushed are dropped.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Makes every hand-over consume the block at once, in the producer's
  // thread; for a run without a consuming thread.
  void consume_inline(Consume consume) { inline_consume_ = std::move(consume); }

  // ---- consumer

  // Consumes the blocks as they come until the producer has finished and
  // every block is consumed, the producer abandons, or `consume` stops the
  // exchange.
  template <class Consume_Block>
  void consume(Consume_Block consume) {
    for (long next = 0;;) {
      wait_until([&] { return head_.load() != next || finished_.load(); });
      const long head = head_.load();
      if (head == next) return;  // finished, and every block consumed
      for (; next != head; ++next) {
        if (stopped_.load()) return;
        const int slot = static_cast<int>(next % BLOCKS);
        if (!consume(items_.get() + slot * BLOCK, counts_[slot])) {
          stop();
          return;
        }
        tail_.store(next + 1);
        wake();
      }
    }
  }
  // Ends the exchange: the producer drops what it pushes from now on. The
  // consumer must not read a block after it.
  void stop() {
    stopped_.store(true);
    wake();
  }

 private:
  std::unique_ptr<Item[]> items_;
  // The producer's: its block, the items in it, and blocks handed over.
  Item* block_;
  int fill_ = 0;
  long handed_ = 0;
  Consume inline_consume_;

  // Shared, written once a block: on lines apart from the producer's
  // fields, which change at every item.
  alignas(CACHE_LINE) int counts_[BLOCKS] = {};  // items of each block
  std::atomic<long> head_{0};                    // blocks handed over
  std::atomic<long> tail_{0};  // blocks consumed
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{false};

  // Sleeping: a waiter counts itself in sleepers_ under the mutex before it
  // checks its condition a last time; a side that changed a condition
  // wakes the sleepers it then sees (every access sequentially consistent).
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int> sleepers_{0};

  __attribute__((noinline)) void hand_over() {
    if (stopped_.load()) {  // nobody reads them
      fill_ = 0;
      return;
    }
    if (inline_consume_) {
      if (!inline_consume_(block_, fill_)) stopped_.store(true);
      fill_ = 0;
      return;
    }
    counts_[handed_ % BLOCKS] = fill_;
    head_.store(++handed_);
    wake();
    // The next block is free once the consumer is less than a ring behind.
    wait_until(
        [&] { return handed_ - tail_.load() < BLOCKS || stopped_.load(); });
    block_ = items_.get() + (handed_ % BLOCKS) * BLOCK;
    fill_ = 0;
  }

  // Spinning costs less than sleeping when the other side is about to
  // deliver, as it mostly is: a block takes some tens of microseconds.
  template <class Ready>
  void wait_until(Ready ready) {
    for (int spin = 0; spin < 20000; ++spin) {
      if (ready()) return;
      if (spin % 64 == 63) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1);
    changed_.wait(lock, ready);
    sleepers_.fetch_sub(1);
  }

  void wake() {
    if (sleepers_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
};

}  // namespace pyra

#endif
