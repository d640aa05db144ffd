// The two lists of the tree coders.
//
// LISP, the list of insignificant sets: one Tree_Node per 2 x 2 group, in
// insertion order, after a sentinel entry; new entries go to LISP_end. The
// coder's module defines LISP_head and LISP_end.
//
// LSP, the list of significant coefficients: pointers to their float cells,
// in chunks filled from their last slot down, so that an insertion is a
// decrement and a store and the most recent entry is LSP_ptr[LSP_idx]; it
// is read in insertion order, chunk by chunk from the last slot down.
#ifndef PYRA_TREE_LISTS_H
#define PYRA_TREE_LISTS_H

#include <new>

#include "general.h"
#include "image_bw.h"

// flags: bit 2k member k significant, bit 2k + 1 its descendant set found
// significant (or absent); the bits above the low byte are the coder's own.
struct Tree_Node {
  int x;  // line of the group's top-left member (even)
  int y;  // pixel of the group's top-left member (even)
  int flags;
  Tree_Node* next;

  Image_Coord position() const { return {x, y}; }
};

extern Tree_Node* LISP_head;
extern Tree_Node* LISP_end;

// Entries come from blocks of LISP_BLOCK entries, handed out in order, and
// removed entries wait in a free list for reuse: no allocation per entry,
// and entries appended together lie together. Entry 0 of a block links to
// the block allocated before it; LISP_Release frees them all.
constexpr int LISP_BLOCK = 4096;
inline Tree_Node* LISP_blocks;  // newest block, null before the first
inline int LISP_handed;         // entries of the newest block handed out
inline Tree_Node* LISP_free;    // removed entries, linked through next

inline Tree_Node* LISP_New_Entry() {
  if (Tree_Node* entry = LISP_free) {
    LISP_free = entry->next;
    return entry;
  }
  if (LISP_blocks == nullptr || LISP_handed == LISP_BLOCK) {
    Tree_Node* block = new (std::nothrow) Tree_Node[LISP_BLOCK + 1];
    Test_Pointer(block, "LISP entry");
    block[0].next = LISP_blocks;
    LISP_blocks = block;
    LISP_handed = 0;
  }
  return &LISP_blocks[++LISP_handed];
}

inline void LISP_Append(int x, int y, int flags) {
  Tree_Node* entry = LISP_New_Entry();
  *entry = {x, y, flags, nullptr};
  LISP_end->next = entry;
  LISP_end = entry;
}

// An empty list: the sentinel alone.
inline void LISP_Start() {
  LISP_head = LISP_New_Entry();
  *LISP_head = {0, 0, 0, nullptr};
  LISP_end = LISP_head;
}

// Unlinks the entry after `previous` and keeps it for reuse.
inline void LISP_Remove(Tree_Node* previous) {
  Tree_Node* entry = previous->next;
  if (entry == LISP_end) LISP_end = previous;
  previous->next = entry->next;
  entry->next = LISP_free;
  LISP_free = entry;
}

// Releases every entry, the sentinel included.
inline void LISP_Release() {
  while (Tree_Node* block = LISP_blocks) {
    LISP_blocks = block[0].next;
    delete[] block;
  }
  LISP_free = LISP_head = LISP_end = nullptr;
}

inline Image_Coord LSP_dim;  // chunk slots (x), entries per chunk (y)
inline float*** LSP_mtx;     // chunk table
inline int LSP_part;         // chunks allocated
inline float** LSP_ptr;      // chunk being filled, null before any entry
inline int LSP_idx;          // free slots left in it

// An empty list of `chunks` chunks of `entries` cells each at most.
inline void LSP_Start(int chunks, int entries) {
  LSP_part = LSP_idx = 0;
  LSP_ptr = nullptr;
  LSP_dim = {chunks, entries};
  LSP_mtx = new (std::nothrow) float**[chunks];
  Test_Pointer(LSP_mtx, "LSP");
}

inline void LSP_Insert(float* cell) {
  if (LSP_idx == 0) {
    LSP_ptr = new (std::nothrow) float*[LSP_dim.y];
    Test_Pointer(LSP_ptr, "LSP");
    LSP_mtx[LSP_part++] = LSP_ptr;
    LSP_idx = LSP_dim.y;
  }
  LSP_ptr[--LSP_idx] = cell;
}

// The most recent entry, or null.
inline float* LSP_Last() {
  return LSP_ptr == nullptr ? nullptr : LSP_ptr[LSP_idx];
}

inline void LSP_Release() {
  while (LSP_part > 0) delete[] LSP_mtx[--LSP_part];
  delete[] LSP_mtx;
  LSP_mtx = nullptr;
  LSP_ptr = nullptr;
}

// Walks the LSP in insertion order from before its first entry.
struct LSP_Reader {
  int part = 0;
  int slot = LSP_dim.y;
  float* last = nullptr;  // the entry read last

  // The cells lie far apart in the planes: the one PREFETCH entries ahead
  // in the chunk is asked for early, to be in cache when its turn comes.
  static constexpr int PREFETCH = 16;

  float* next() {
    if (slot == 0) {
      ++part;
      slot = LSP_dim.y;
    }
    --slot;
    const int filled_from = part == LSP_part - 1 ? LSP_idx : 0;
    if (slot - PREFETCH >= filled_from)
      __builtin_prefetch(LSP_mtx[part][slot - PREFETCH]);
    return last = LSP_mtx[part][slot];
  }
};

#endif
