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

#include "general.h"
#include "image_bw.h"

// flags: bit 2k member k significant, bit 2k + 1 its descendant set found
// significant (or absent); the bits above the low byte are the coder's own.
// A lossless run may hold an entry for most groups of the image at once:
// positions take 16 bits each (sides are at most 8192), so that an entry
// takes 16 bytes.
struct Tree_Node {
  uint16_t x;  // line of the group's top-left member (even)
  uint16_t y;  // pixel of the group's top-left member (even)
  int flags;
  Tree_Node* next;

  Image_Coord position() const { return {x, y}; }
};
static_assert(sizeof(Tree_Node) <= 16, "a list entry grew");

// Entries come from blocks of BLOCK entries, handed out in order, and
// removed entries wait in a free list for reuse: no allocation per entry,
// and entries appended together lie together. Entry 0 of a block links to
// the block allocated before it; release() frees them all.
class LISP_List {
 public:
  static constexpr int BLOCK = 4096;
  Tree_Node* head = nullptr;  // the sentinel
  Tree_Node* end = nullptr;   // the last entry

  LISP_List() = default;
  LISP_List(const LISP_List&) = delete;
  LISP_List& operator=(const LISP_List&) = delete;
  ~LISP_List() { release(); }

  // An empty list: the sentinel alone.
  void start() {
    head = new_entry();
    *head = Tree_Node{0, 0, 0, nullptr};
    end = head;
  }

  void append(int x, int y, int flags) {
    Tree_Node* entry = new_entry();
    *entry = Tree_Node{static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                       flags, nullptr};
    end->next = entry;
    end = entry;
  }

  // Unlinks the entry after `previous` and keeps it for reuse.
  void remove(Tree_Node* previous) {
    Tree_Node* entry = previous->next;
    if (entry == end) end = previous;
    previous->next = entry->next;
    entry->next = free_;
    free_ = entry;
  }

  // Releases every entry, the sentinel included.
  void release() {
    while (Tree_Node* block = blocks_) {
      blocks_ = block[0].next;
      delete[] block;
    }
    free_ = head = end = nullptr;
  }

 private:
  Tree_Node* blocks_ = nullptr;  // newest block, null before the first
  int handed_ = 0;               // entries of the newest block handed out
  Tree_Node* free_ = nullptr;    // removed entries, linked through next

  Tree_Node* new_entry() {
    if (Tree_Node* entry = free_) {
      free_ = entry->next;
      return entry;
    }
    if (blocks_ == nullptr || handed_ == BLOCK) {
      Tree_Node* block = new (std::nothrow) Tree_Node[BLOCK + 1];
      Test_Pointer(block, "LISP entry");
      block[0].next = blocks_;
      blocks_ = block;
      handed_ = 0;
    }
    return &blocks_[++handed_];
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

#endif
