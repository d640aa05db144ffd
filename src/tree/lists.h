// The two lists of the tree coders; a coding run owns its own.
//
// LISP, the list of insignificant sets: one Tree_Node per 2 x 2 group, in
// insertion order, numbered from 0; new entries go at the end. A pass that
// removes entries sweeps the list, moving the entries it keeps down over
// those it drops.
//
// LSP, the list of significant coefficients: the places of their cells, 4
// bytes each (half a pointer: the list may hold most coefficients of an
// image), in insertion order, in chunks that are never moved; it is read in
// insertion order, the coder mapping each place to its cell.
#ifndef PYRA_TREE_LISTS_H
#define PYRA_TREE_LISTS_H

#include <cstdint>
#include <new>
#include <vector>

#include "base/failure.h"
#include "base/image_coord.h"
#include "tree/geometry.h"

namespace pyra {

// flags: bit 2k member k significant, bit 2k + 1 its descendant set found
// significant (or absent); the bits above the low byte are the coder's own.
// A lossless run may hold an entry for most groups of the image at once:
// positions take 16 bits each (sides are at most 8192) and the order of the
// list is that of the entries, without links, so that an entry takes 8
// bytes.
struct Tree_Node {
  uint16_t x;  // line of the group's top-left member (even)
  uint16_t y;  // pixel of the group's top-left member (even)
  int flags;

  Image_Coord position() const { return {x, y}; }
};
static_assert(sizeof(Tree_Node) == 8, "a list entry grew");

// Entries lie in blocks of BLOCK entries, entry n in block n / BLOCK. Blocks
// are never reallocated, so that an entry keeps its address while entries
// are appended: a coder tests an entry it has just appended through the
// pointer last() gives, while it still holds the entry that appended it.
class LISP_List {
 public:
  static constexpr int BLOCK_BITS = 12;
  static constexpr uint32_t BLOCK = 1u << BLOCK_BITS;

  LISP_List() = default;
  LISP_List(const LISP_List&) = delete;
  LISP_List& operator=(const LISP_List&) = delete;
  ~LISP_List() { release(); }

  // An empty list.
  void start() { release(); }

  uint32_t size() const { return size_; }
  // Entries the blocks held can take: memory follows the list's length.
  uint32_t capacity() const {
    return static_cast<uint32_t>(blocks_.size()) << BLOCK_BITS;
  }
  Tree_Node* entry(uint32_t number) const {
    return blocks_[number >> BLOCK_BITS] + (number & (BLOCK - 1));
  }
  // Entry `number`, or null past the end.
  const Tree_Node* entry_or_null(uint32_t number) const {
    return number < size_ ? entry(number) : nullptr;
  }
  // The most recent entry; the list must not be empty.
  Tree_Node* last() const { return entry(size_ - 1); }

  void append(int x, int y, int flags) {
    if ((size_ >> BLOCK_BITS) == blocks_.size()) {
      Tree_Node* block = new (std::nothrow) Tree_Node[BLOCK];
      Test_Pointer(block, "LISP entry");
      blocks_.push_back(block);
    }
    *entry(size_++) =
        Tree_Node{static_cast<uint16_t>(x), static_cast<uint16_t>(y), flags};
  }

  // Releases every entry.
  void release() { keep_first(0); }

  // One pass over the list that may drop entries, keeping the order of the
  // rest. next() reads the entries in order, those appended during the
  // sweep included; the entry it returned stays unless drop() is called
  // before the next call. The entries kept move down over the dropped ones
  // as the sweep goes, so that a pointer from next() is good until the next
  // call; pointers to entries appended meanwhile stay good. A sweep that
  // ends early (a return or an exception before next() returned null)
  // keeps the entry in hand and every entry not yet read. One sweep at a
  // time.
  class Sweep {
   public:
    explicit Sweep(LISP_List& list) : list_(list) {}
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;
    ~Sweep() { close(); }

    Tree_Node* next() {
      settle();
      if (read_ == list_.size_) return nullptr;
      reading_ = Step(list_, read_++, reading_);
      kept_ = true;
      return reading_;
    }

    void drop() { kept_ = false; }

    // The entry `count` places after the one in hand, or null past the
    // end: entries not yet read keep their places, so a coder may look
    // ahead to ask for the cells they will need.
    const Tree_Node* ahead(uint32_t count) const {
      return list_.entry_or_null(read_ - 1 + count);
    }

   private:
    LISP_List& list_;
    uint32_t read_ = 0;             // entries read
    uint32_t write_ = 0;            // entries kept
    Tree_Node* reading_ = nullptr;  // entry read_ - 1
    Tree_Node* writing_ = nullptr;  // entry write_ - 1
    bool kept_ = false;             // whether reading_ is in hand and kept

    // Entry `number`, the one after `before` inside a block: the table of
    // blocks is read once a block.
    static Tree_Node* Step(const LISP_List& list, uint32_t number,
                           Tree_Node* before) {
      return (number & (BLOCK - 1)) == 0 ? list.entry(number) : before + 1;
    }

    // Moves the entry in hand, if kept, to its place among those kept.
    void settle() {
      if (!kept_) return;
      writing_ = Step(list_, write_++, writing_);
      if (writing_ != reading_) *writing_ = *reading_;
      kept_ = false;
    }

    // The entries not read follow those kept; the blocks past the new end
    // go.
    void close() {
      settle();
      if (write_ == read_) return;
      while (read_ < list_.size_)
        *list_.entry(write_++) = *list_.entry(read_++);
      list_.keep_first(write_);
    }
  };

 private:
  std::vector<Tree_Node*> blocks_;  // never reallocated, freed from the end
  uint32_t size_ = 0;

  // Shortens the list to `count` entries and frees the blocks it no longer
  // reaches.
  void keep_first(uint32_t count) {
    size_ = count;
    const size_t blocks_needed = (count + BLOCK - 1) >> BLOCK_BITS;
    while (blocks_.size() > blocks_needed) {
      delete[] blocks_.back();
      blocks_.pop_back();
    }
  }
};

// Place of a coefficient in a coder's planes: the plane (2 bits), the line
// and the pixel (15 bits each: padded sides stay far below 2^15).
struct Cell_Place {
  static uint32_t Of(int plane, int line, int pixel) {
    return static_cast<uint32_t>(plane) << 30 |
           static_cast<uint32_t>(line) << 15 | static_cast<uint32_t>(pixel);
  }
  static int Plane(uint32_t place) { return static_cast<int>(place >> 30); }
  static int Line(uint32_t place) {
    return static_cast<int>(place >> 15 & 0x7FFF);
  }
  static int Pixel(uint32_t place) { return static_cast<int>(place & 0x7FFF); }
};

class LSP_List {
 public:
  static constexpr int CHUNK_BITS = 14;
  static constexpr uint32_t CHUNK = 1u << CHUNK_BITS;

  LSP_List() = default;
  LSP_List(const LSP_List&) = delete;
  LSP_List& operator=(const LSP_List&) = delete;
  ~LSP_List() { release(); }

  // An empty list.
  void start() { release(); }

  uint32_t size() const { return size_; }
  // Entries the chunks held can take: memory follows the list's length.
  uint32_t capacity() const {
    return static_cast<uint32_t>(chunks_.size()) << CHUNK_BITS;
  }

  void insert(uint32_t place) {
    if (next_ == end_) add_chunk();
    *next_++ = place;
    ++size_;
  }

  void release() {
    for (uint32_t* chunk : chunks_) delete[] chunk;
    chunks_.clear();
    next_ = end_ = nullptr;
    size_ = 0;
  }

  // Walks the list in insertion order from its first entry, giving the
  // cells that cell_of(place) finds.
  template <class Cell_Of>
  class Reader {
   public:
    Reader(const LSP_List& list, Cell_Of cell_of)
        : list_(list), cell_of_(cell_of) {}
    uint32_t count() const { return read_; }  // entries read

    float* next() {
      const uint32_t slot = read_ & (CHUNK - 1);
      if (slot == 0) chunk_ = list_.chunks_[read_ >> CHUNK_BITS];
      if (slot + PREFETCH < CHUNK && read_ + PREFETCH < list_.size_)
        __builtin_prefetch(cell_of_(chunk_[slot + PREFETCH]));
      ++read_;
      return cell_of_(chunk_[slot]);
    }

   private:
    // The cells lie far apart in the planes: the one PREFETCH entries
    // ahead in the chunk is asked for early, to be in cache when its turn
    // comes.
    static constexpr uint32_t PREFETCH = 16;
    const LSP_List& list_;
    Cell_Of cell_of_;
    const uint32_t* chunk_ = nullptr;
    uint32_t read_ = 0;
  };

  template <class Cell_Of>
  Reader<Cell_Of> reader(Cell_Of cell_of) const {
    return Reader<Cell_Of>(*this, cell_of);
  }

 private:
  std::vector<uint32_t*> chunks_;  // chunks never move; freed at release
  uint32_t* next_ = nullptr;       // the free slot of the last chunk
  uint32_t* end_ = nullptr;        // the end of the last chunk
  uint32_t size_ = 0;

  void add_chunk() {
    uint32_t* chunk = new (std::nothrow) uint32_t[CHUNK];
    Test_Pointer(chunk, "LSP");
    chunks_.push_back(chunk);
    next_ = chunk;
    end_ = chunk + CHUNK;
  }
};

}  // namespace pyra

#endif
