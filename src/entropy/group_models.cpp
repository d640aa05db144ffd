#include "entropy/group_models.h"

namespace pyra {

// Class number of the triple (c0, c1, c2) in lexicographic order from -1;
// every division is exact.
static int Class_Number(int c0, int c1, int c2) {
  int rank_of_c0 = c0 * (c0 * (c0 - 18) + 107) / 6;
  int rank_of_c1 = c1 * (11 - c1) / 2;
  return c2 + rank_of_c0 + rank_of_c1 - c0 * c1 - 1;
}

// Models of a class with no open member, or no open descendant set, are
// never used and stay without tables.
static void Set_Class_Models(Group_Models& models) {
  Adaptive_Model* group_model = models.group_model;
  Adaptive_Model* node_model = models.node_model;
  Adaptive_Model* desc_model = models.desc_model;
  int m = -1;
  for (int c0 = 0; c0 <= 4; ++c0) {
    group_model[c0].set_symbols(2);
    for (int c1 = 0; c1 <= 4 - c0; ++c1)
      for (int c2 = 0; c2 <= 4 - c0 - c1; ++c2) {
        if (m >= 0) {
          if (c0 + c2 > 0) node_model[m].set_symbols(1 << (c0 + c2));
          if (c0 + c1 > 0) desc_model[m].set_symbols(1 << (c0 + c1));
        }
        ++m;
      }
  }
}

static void Set_State_Tables(Group_Models& models) {
  for (int state = 0; state < 256; ++state) {
    int count[4] = {0, 0, 0, 0};
    for (int member = 0; member < 4; ++member)
      ++count[Group_Field(state, member)];
    models.count0[state] = count[0];
    models.model_number[state] = Class_Number(count[0], count[1], count[2]);
  }
}

void Group_Models::Set_Group_Models() {
  Set_Class_Models(*this);
  Set_State_Tables(*this);
}

}  // namespace pyra
