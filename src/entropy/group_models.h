// Context models of the joint symbols that both arithmetic-coded tree coders
// send for one 2 x 2 group, and the tables that pick a model from the group's
// state (the low byte of its flags: per member k, bit 2k = member significant,
// bit 2k + 1 = descendant set split).
#ifndef PYRA_ENTROPY_GROUP_MODELS_H
#define PYRA_ENTROPY_GROUP_MODELS_H

#include "entropy/arithmetic_coder.h"

namespace pyra {

using pyra::arith::Adaptive_Model;

// One model per state class: the triples (c0, c1, c2) of field counts with
// c0 + c1 + c2 <= 4, numbered -1 (all done) to 33 (fresh group).
constexpr int GROUP_STATE_CLASSES = 34;

// The models of one coding run. A tree coder derives from it, so that its
// code names the models directly.
struct Group_Models {
  // Flag "no open descendant set becomes significant", by count0[state].
  Adaptive_Model group_model[5];
  // Which open members become significant, by model_number[state].
  Adaptive_Model node_model[GROUP_STATE_CLASSES];
  // Which open descendant sets become significant, by model_number[state].
  Adaptive_Model desc_model[GROUP_STATE_CLASSES];
  int count0[256];
  int model_number[256];

  // Sets up every model to uniform counts and fills the tables; called at
  // the start of every coding run.
  void Set_Group_Models();
};

// The 2-bit field of a member: 0 both open, 1 member significant, 2 member
// open with its descendant set split, 3 both done.
constexpr int Group_Field(int state, int member) {
  return (state >> (2 * member)) & 3;
}

// Number of members before `member` whose field equals `field`.
constexpr int Fields_Before(int state, int member, int field) {
  int found = 0;
  for (int k = 0; k < member; ++k) found += Group_Field(state, k) == field;
  return found;
}

// Bit of `member` in a joint symbol: members of field 0 come first, then
// those of `second_field`, each in member order; -1 when not taking part.
constexpr int Joint_Symbol_Bit(int state, int member, int second_field) {
  int field = Group_Field(state, member);
  if (field == 0) return Fields_Before(state, member, 0);
  if (field == second_field)
    return Fields_Before(state, 4, 0) +
           Fields_Before(state, member, second_field);
  return -1;
}

// Bit of a member in the symbol of node_model[model_number[state]].
constexpr int Node_Symbol_Bit(int state, int member) {
  return Joint_Symbol_Bit(state, member, 2);
}

// Bit of a member in the symbol of desc_model[model_number[state]].
constexpr int Desc_Symbol_Bit(int state, int member) {
  return Joint_Symbol_Bit(state, member, 1);
}

// Joint symbols by table, built at compile time from the bits above, for the
// coders' inner loops: for a state, the symbol naming a set of members (bit k
// for member k; members taking no part are ignored) and the set a symbol
// names.
struct Joint_Symbols {
  unsigned char symbol[256][16];
  unsigned char members[256][16];
};

constexpr Joint_Symbols Make_Joint_Symbols(int second_field) {
  Joint_Symbols table{};
  for (int state = 0; state < 256; ++state)
    for (int set = 0; set < 16; ++set)
      for (int member = 0; member < 4; ++member) {
        int bit = Joint_Symbol_Bit(state, member, second_field);
        if (bit < 0) continue;
        if (set >> member & 1) table.symbol[state][set] |= 1 << bit;
        if (set >> bit & 1) table.members[state][set] |= 1 << member;
      }
  return table;
}

inline constexpr Joint_Symbols node_symbols = Make_Joint_Symbols(2);
inline constexpr Joint_Symbols desc_symbols = Make_Joint_Symbols(1);

// Members in a set (bit k for member k).
constexpr int Member_Count(int set) {
  return (set & 1) + (set >> 1 & 1) + (set >> 2 & 1) + (set >> 3 & 1);
}

// A set of members (bit k for member k) as a flags mask: bit 2k.
constexpr int Member_Flags(int set) {
  return (set & 1) | (set & 2) << 1 | (set & 4) << 2 | (set & 8) << 3;
}

// The group flag goes before the descendant symbol only for a state that has
// left the fresh state but has split no descendant set yet.
constexpr bool Group_Flag_Coded(int state) {
  return state != 0 && (state & 0xAA) == 0;
}

}  // namespace pyra

#endif
