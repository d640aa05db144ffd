// The two lists of the tree coders; a coding run owns its own.
//
// LISP, the list of insignificant sets: one Tree_Node per 2 x 2 group, in
// insertion order, after a sentinel entry (head); new entries go after end.
//
// LSP, the list of significant coefficients: pointers to their float cells,
// in chunks filled from their last slot down, so that an insertion is a
// decrement and a store and the most recent entry is ptr[idx]; it is read
// in insertion order, chunk by chunk from the last slot down.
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
// positions take 16 bits each (sides are at most 8192) and the link is an
// entry number, so that an entry takes 12 bytes.
struct Tree_Node {
  uint16_t x;  // line of the group's top-left member (even)
  uint16_t y;  // pixel of the group's top-left member (even)
  int flags;
  uint32_t next;  // number of the next entry in the list, 0 after the last

  Image_Coord position() const { return {x, y}; }
};
static_assert(sizeof(Tree_Node) == 12, "a list entry grew");

// Entries come from blocks of BLOCK entries, handed out in order and
// numbered from 1 (number 0 ends the list); removed entries wait in a free
// list for reuse: no allocation per entry, and entries appended together
// lie together. Blocks never move, so entries keep their addresses.
class LISP_List {
 public:
  static constexpr int BLOCK_BITS = 12;
  static constexpr uint32_t BLOCK = 1u << BLOCK_BITS;
  Tree_Node* head = nullptr;  // the sentinel
  Tree_Node* end = nullptr;   // the last entry

  LISP_List() = default;
  LISP_List(const LISP_List&) = delete;
  LISP_List& operator=(const LISP_List&) = delete;
  ~LISP_List() { release(); }

  // An empty list: the sentinel alone.
  void start() {
    release();
    handed_ = 1;  // number 0 is never handed out
    head = at(new_entry());
    *head = Tree_Node{0, 0, 0, 0};
    end = head;
  }

  // The entry after `entry`, or null after the last.
  Tree_Node* next(const Tree_Node* entry) const {
    return entry->next == 0 ? nullptr : at(entry->next);
  }

  void append(int x, int y, int flags) {
    const uint32_t number = new_entry();
    Tree_Node* entry = at(number);
    *entry =
        Tree_Node{static_cast<uint16_t>(x), static_cast<uint16_t>(y), flags, 0};
    end->next = number;
    end = entry;
  }

  // Unlinks the entry after `previous` and keeps it for reuse.
  void remove(Tree_Node* previous) {
    const uint32_t number = previous->next;
    Tree_Node* entry = at(number);
    if (entry == end) end = previous;
    previous->next = entry->next;
    entry->next = free_;
    free_ = number;
  }

  // Releases every entry, the sentinel included.
  void release() {
    for (Tree_Node* block : blocks_) delete[] block;
    blocks_.clear();
    free_ = handed_ = 0;
    head = end = nullptr;
  }

 private:
  std::vector<Tree_Node*> blocks_;  // block b holds numbers b * BLOCK on
  uint32_t handed_ = 0;             // numbers handed out, 0 included
  uint32_t free_ = 0;               // first removed entry, 0 for none

  Tree_Node* at(uint32_t number) const {
    return blocks_[number >> BLOCK_BITS] + (number & (BLOCK - 1));
  }

  uint32_t new_entry() {
    if (const uint32_t number = free_) {
      free_ = at(number)->next;
      return number;
    }
    if ((handed_ >> BLOCK_BITS) == blocks_.size()) {
      Tree_Node* block = new (std::nothrow) Tree_Node[BLOCK];
      Test_Pointer(block, "LISP entry");
      blocks_.push_back(block);
    }
    return handed_++;
  }
};

class LSP_List {
 public:
  Image_Coord dim = {0, 0};  // chunk slots (x), entries per chunk (y)
  float*** mtx = nullptr;    // chunk table
  int part = 0;              // chunks allocated
  float** ptr = nullptr;     // chunk being filled, null before any entry
  int idx = 0;               // free slots left in it

  LSP_List() = default;
  LSP_List(const LSP_List&) = delete;
  LSP_List& operator=(const LSP_List&) = delete;
  ~LSP_List() { release(); }

  // An empty list of `chunks` chunks of `entries` cells each at most.
  void start(int chunks, int entries) {
    release();
    part = idx = 0;
    ptr = nullptr;
    dim = {chunks, entries};
    mtx = new (std::nothrow) float**[chunks];
    Test_Pointer(mtx, "LSP");
  }

  void insert(float* cell) {
    if (idx == 0) {
      ptr = new (std::nothrow) float*[dim.y];
      Test_Pointer(ptr, "LSP");
      mtx[part++] = ptr;
      idx = dim.y;
    }
    ptr[--idx] = cell;
  }

  // The most recent entry, or null.
  float* last() const { return ptr == nullptr ? nullptr : ptr[idx]; }

  void release() {
    while (part > 0) delete[] mtx[--part];
    delete[] mtx;
    mtx = nullptr;
    ptr = nullptr;
  }

  // Walks the list in insertion order from before its first entry.
  class Reader {
   public:
    explicit Reader(const LSP_List& list) : list_(list), slot_(list.dim.y) {}
    float* last = nullptr;  // the entry read last

    float* next() {
      if (slot_ == 0) {
        ++part_;
        slot_ = list_.dim.y;
      }
      --slot_;
      const int filled_from = part_ == list_.part - 1 ? list_.idx : 0;
      if (slot_ - PREFETCH >= filled_from)
        __builtin_prefetch(list_.mtx[part_][slot_ - PREFETCH]);
      return last = list_.mtx[part_][slot_];
    }

   private:
    // The cells lie far apart in the planes: the one PREFETCH entries
    // ahead in the chunk is asked for early, to be in cache when its turn
    // comes.
    static constexpr int PREFETCH = 16;
    const LSP_List& list_;
    int part_ = 0;
    int slot_;
  };
};

}  // namespace pyra

#endif
