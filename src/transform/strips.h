// Strips of a plane of row pointers, for the transforms that filter LANES
// lines of a plane side by side so that the compiler can run the lanes as
// vectors. In a strip, sample i of lane l sits at [i * LANES + l].
//
// A strip of columns holds pixels first .. first + used - 1 of lines
// 0 .. count - 1; a strip of lines holds lines first .. first + used - 1 of
// pixels 0 .. count - 1 (the plane's lines turned into lanes). A strip of
// fewer than LANES lanes is filled up with zeros, filtered and dropped.
#ifndef PYRA_TRANSFORM_STRIPS_H
#define PYRA_TRANSFORM_STRIPS_H

namespace pyra {

template <int LANES, typename Sample, typename Cell>
void Load_Columns(Sample* const* plane, int first, int used, int count,
                  Cell* strip) {
  for (int i = 0; i < count; ++i) {
    Cell* lanes = strip + i * LANES;
    for (int l = 0; l < used; ++l) lanes[l] = plane[i][first + l];
    for (int l = used; l < LANES; ++l) lanes[l] = 0;
  }
}

template <int LANES, typename Sample, typename Cell>
void Store_Columns(const Cell* strip, int first, int used, int count,
                   Sample* const* plane) {
  for (int i = 0; i < count; ++i)
    for (int l = 0; l < used; ++l) plane[i][first + l] = strip[i * LANES + l];
}

template <int LANES, typename Sample, typename Cell>
void Load_Lines(Sample* const* plane, int first, int used, int count,
                Cell* strip) {
  for (int l = 0; l < LANES; ++l) {
    const Sample* line = l < used ? plane[first + l] : nullptr;
    for (int j = 0; j < count; ++j)
      strip[j * LANES + l] = line != nullptr ? line[j] : 0;
  }
}

template <int LANES, typename Sample, typename Cell>
void Store_Lines(const Cell* strip, int first, int used, int count,
                 Sample* const* plane) {
  for (int l = 0; l < used; ++l) {
    Sample* line = plane[first + l];
    for (int j = 0; j < count; ++j) line[j] = strip[j * LANES + l];
  }
}

}  // namespace pyra

#endif
