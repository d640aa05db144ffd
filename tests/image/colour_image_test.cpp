// Colour image container: padding, pixels in and out, extension, storage.
#include "image/colour_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/failure.h"

using namespace pyra;

namespace {

// The same seed gives the same bytes on each run, so a failing comparison can be repeated.
std::string Random_Bytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The body fails with exactly this message, of this kind.
void Expect_Fatal(const std::function<void()>& body, const std::string& text,
                  Fault kind = Fault::argument) {
  const pyra_test::Caught_Failure failure = pyra_test::Catch_Failure(body);
  EXPECT_EQ(failure.message, text);
  EXPECT_EQ(failure.kind, kind) << text;
}

// The image's pixels as store gives them.
std::string Stored(const Image_3C& image) {
  // In an Image_Coord x counts lines and y counts pixels in a line. The buffer takes 3 bytes per
  // pixel of the stored size, which leaves out the padding.
  const Image_Coord size = image.stored_size();
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(size.x) * size.y);
  image.store(rgb.data());
  return std::string(rgb.begin(), rgb.end());
}

// Only a view of the string's storage: the text must stay alive and unchanged while the pointer is
// in use.
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

// The table fits one rule: halve the size while it is even and the half is at least 8. 480 goes
// 240, 120, 60, 30, 15 and stops at an odd number after 5 levels; 40 goes 20, 10 and stops after
// 2, as 5 would be too small.
TEST(Image3C, LevelsAllowedByPaddedSize) {
  Image_3C image;
  const int cases[][2] = {{512, 6}, {256, 5}, {480, 5}, {1008, 4}, {208, 4},
                          {120, 3}, {40, 2},  {32, 2},  {24, 1},   {8, 0}};
  for (const auto& c : cases) EXPECT_EQ(image.max_levels(c[0]), c[1]) << c[0];
}

TEST(Image3C, PaddedSizesAndResetLevels) {
  struct Case {
    Image_Coord size, padded;
    int levels;
  };
  // The smaller count of the two sides decides the levels: 40 allows 2 and 64 allows 3, so 40x64
  // gets 2. Padding can go past the next multiple of 8: next to 201, 200 becomes 208, which allows
  // 4 levels where 200 would allow 3.
  const Case cases[] = {
      {{8, 8}, {8, 8}, 0},         {{100, 199}, {104, 200}, 3},
      {{200, 201}, {208, 208}, 4}, {{512, 512}, {512, 512}, 6},
      {{256, 256}, {256, 256}, 5}, {{32, 32}, {32, 32}, 2},
      {{40, 64}, {40, 64}, 2}};
  for (const Case& c : cases) {
    Image_3C image;
    image.reset(c.size);
    EXPECT_EQ(image.pyr_dim, c.padded) << c.size.x << "x" << c.size.y;
    EXPECT_EQ(image.levels, c.levels) << c.size.x << "x" << c.size.y;
    // The far corner of the last plane shows that storage covers the padded size, and that reset
    // clears it.
    EXPECT_EQ(image.plane[2][c.padded.x - 1][c.padded.y - 1], 0.0f);
  }
}

TEST(Image3C, AssignKeepsStorageForSameSizeOnly) {
  Image_3C image;
  image.reset({40, 48});
  image.plane[1][3][4] = 7.5f;
  // The row's address stands for the storage: if it is unchanged after a call, the planes were not
  // allocated anew.
  float* row = image.plane[1][3];
  image.assign_mem({40, 48});
  EXPECT_EQ(image.plane[1][3], row);
  EXPECT_EQ(image.plane[1][3][4], 7.5f);
  EXPECT_EQ(image.levels, 2);
  // The swapped size has as many samples as before but another shape, so it counts as a new size.
  // Addresses are not compared here, because an allocator may hand out the same memory again.
  image.assign_mem({48, 40});
  EXPECT_EQ(image.levels, -1);  // the caller sets it next
  EXPECT_EQ(image.pyr_dim, (Image_Coord{48, 40}));
  // Storage held without levels is kept for the same size, and released.
  row = image.plane[2][5];
  image.assign_mem({48, 40});
  EXPECT_EQ(image.plane[2][5], row);
  image.free_mem();
  EXPECT_EQ(image.dim, (Image_Coord{0, 0}));
  EXPECT_EQ(image.plane[0], nullptr);
}

// Storage that assign_mem allocated alone is kept by a load of that size.
TEST(Image3C, LoadKeepsTheStorageAssigned) {
  Image_3C image;
  image.assign_mem({37, 45});
  float* row = image.plane[1][3];
  const std::string bytes = Random_Bytes(37 * 45 * 3, 6);
  image.load({37, 45}, Bytes(bytes));
  EXPECT_EQ(image.plane[1][3], row);
  // The load turns the -1 that assign_mem leaves for new storage into 0, the level count of plain
  // pixels.
  EXPECT_EQ(image.levels, 0);
  EXPECT_EQ(Stored(image), bytes);
}

TEST(Image3C, ResetFromCodedMatrix) {
  Image_3C image;
  const int mean[3] = {10, 20, 30};
  const int zero[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  image.reset({64, 64}, mean, zero);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(image.average[k], mean[k]);
    // Coded entries are offset: an entry c stands for c * 0.0001 - 1, so a coded 0 means -1, 10000
    // means 0 and 20000 means 1.
    for (int l = 0; l < 3; ++l) EXPECT_EQ(image.colour_matrix[k][l], -1.0f);
  }
  const int coded[3][3] = {{15774, 10000, 20000}, {0, 0, 0}, {0, 0, 0}};
  image.reset({64, 64}, mean, coded);
  // The expected value is worked out in double and narrowed once at the end; doing the sum in
  // float could differ in the last bit and break the exact comparison.
  EXPECT_EQ(image.colour_matrix[0][0], static_cast<float>(15774 * 0.0001 - 1));
  EXPECT_EQ(image.colour_matrix[0][1], 0.0f);
  EXPECT_EQ(image.colour_matrix[0][2], 1.0f);
  int back[3][3];
  // The way back must give the very integers that were coded, although a float holds 0.5774 only
  // approximately.
  image.colour_transform(back);
  EXPECT_EQ(back[0][0], 15774);
  EXPECT_EQ(back[0][2], 20000);
}

TEST(Image3C, FatalMisuse) {
  Expect_Fatal(
      [] {
        Image_3C().reset({7, 64});
      },
      "< Image_3C > dimension is too small or negative");
  Expect_Fatal(
      [] {
        Image_3C().reset({64, -8});
      },
      "< Image_3C > dimension is too small or negative");
  Expect_Fatal(
      [] {
        Image_3C::check_size({7, 64});
      },
      "< Image_3C > dimension is too small or negative");
  Expect_Fatal(
      [] {
        // The null pixels show that the size is checked before any pixel is read.
        Image_3C().load({64, 7}, nullptr);
      },
      "< Image_3C > dimension is too small or negative");
  // A coded stream's header: its size refused as a fault of the stream.
  const int mean[3] = {0, 0, 0};
  const int matrix[3][3] = {};
  Expect_Fatal(
      [&] {
        Image_3C().reset({7, 64}, mean, matrix);
      },
      "< Image_3C > dimension is too small or negative", Fault::stream);
  // The planes are numbered 0 to 2, so these are the nearest numbers outside on both sides.
  for (int k : {3, -1})
    Expect_Fatal(
        [k] {
          Image_3C image;
          image.reset({8, 8});
          image.set_colour(k);
        },
        "invalid < Image_3C > color number");
  Expect_Fatal(
      [] {
        // A reset to 64x64 sets 3 levels, which makes the planes a pyramid; store takes only an
        // image at level 0.
        Image_3C image;
        image.reset({64, 64});
        Stored(image);
      },
      "cannot write < Image_3C >");
}

TEST(Image3C, LoadsInterleavedPixels) {
  const std::string bytes = Random_Bytes(37 * 45 * 3, 1);
  ASSERT_EQ(bytes.size(), 4995u);
  Image_3C image;
  image.load({37, 45}, Bytes(bytes));
  EXPECT_EQ(image.levels, 0);
  // The cast to unsigned char matters where char is signed: a byte of 200 would otherwise compare
  // as -56. The last byte is the third colour of the last pixel, and byte 4 is the second colour
  // of pixel 1, as 3 * 1 + 1 = 4.
  EXPECT_EQ(image.plane[2][36][44], static_cast<unsigned char>(bytes.back()));
  EXPECT_EQ(image.plane[1][0][1], static_cast<unsigned char>(bytes[4]));
}

// The padded area continues the borders: each new column of the image lines
// smooths the previous column along the lines, each new line smooths the line
// above along the pixels, with sums in double divided by 2 or 3.
TEST(Image3C, ExtendsA37x45ImageTo40x48) {
  const std::string bytes = Random_Bytes(37 * 45 * 3, 2);
  Image_3C image;
  image.load({37, 45}, Bytes(bytes));
  ASSERT_EQ(image.pyr_dim, (Image_Coord{40, 48}));
  auto half = [](float a, float b) {
    return static_cast<float>((static_cast<double>(a) + b) / 2);
  };
  auto third = [](float a, float b, float c) {
    return static_cast<float>((static_cast<double>(a) + b + c) / 3);
  };
  for (int k = 0; k < 3; ++k) {
    float** p = image.plane[k];
    // Columns come first, and only for the 37 image lines. Each is built from the finished column
    // to its left, so the smoothing adds up from one to the next; the two end lines have a single
    // neighbour and use half.
    for (int j = 45; j < 48; ++j) {
      EXPECT_EQ(p[0][j], half(p[0][j - 1], p[1][j - 1]));
      EXPECT_EQ(p[36][j], half(p[36][j - 1], p[35][j - 1]));
      for (int i = 1; i < 36; ++i)
        EXPECT_EQ(p[i][j],
                  third(p[i - 1][j - 1], p[i][j - 1], p[i + 1][j - 1]));
    }
    // The new lines run over all 48 columns, so they also read the columns padded above. Filling
    // lines before columns would give other values in the corner.
    for (int i = 37; i < 40; ++i) {
      EXPECT_EQ(p[i][0], half(p[i - 1][0], p[i - 1][1]));
      EXPECT_EQ(p[i][47], half(p[i - 1][47], p[i - 1][46]));
      for (int j = 1; j < 47; ++j)
        EXPECT_EQ(p[i][j],
                  third(p[i - 1][j - 1], p[i - 1][j], p[i - 1][j + 1]));
    }
  }
}

TEST(Image3C, ExtensionOfAKnownColumn) {
  // Every line holds its own number: the new column of line 0 is 0.5, the
  // last image line 35.5 for 37 lines, the middle lines keep their value.
  std::string bytes;
  for (int i = 0; i < 37; ++i)
    for (int j = 0; j < 45 * 3; ++j) bytes += static_cast<char>(i);
  Image_3C image;
  image.load({37, 45}, Bytes(bytes));
  EXPECT_EQ(image.plane[0][0][45], 0.5f);
  EXPECT_EQ(image.plane[0][36][45], 35.5f);
  EXPECT_EQ(image.plane[0][20][45], 20.0f);
  EXPECT_EQ(image.plane[0][0][46], 0.75f);
}

TEST(Image3C, StoreGivesBackWhatLoadTook) {
  const std::string bytes = Random_Bytes(40 * 33 * 3, 3);
  Image_3C image;
  image.load({40, 33}, Bytes(bytes));
  EXPECT_EQ(Stored(image), bytes);
}

// Stored samples are rounded up from .501 and cut to their low byte; a
// rebuilt image never holds such values, since recover clips first.
TEST(Image3C, StoreRoundsAndCuts) {
  // 255.6 rounds to 256, whose low byte is 0, and 300 leaves 300 - 256 = 44. Nothing is clipped to
  // 255.
  const float values[][2] = {{0.0f, 0},   {-0.4f, 0},    {0.5f, 0},
                             {0.502f, 1}, {254.6f, 255}, {255.4f, 255},
                             {255.6f, 0}, {300.0f, 44}};
  const int count = sizeof values / sizeof values[0];
  Image_3C image;
  image.reset({8, 8});
  image.levels = 0;
  for (int n = 0; n < count; ++n)
    image.plane[n % 3][n / 3][n % 8] = values[n][0];
  std::vector<uint8_t> stored(3 * 8 * 8);
  image.store(stored.data());
  for (int n = 0; n < count; ++n)
    EXPECT_EQ(stored[3 * (8 * (n / 3) + n % 8) + n % 3], values[n][1])
        << values[n][0];
  image.reset({64, 64});  // a pyramid
  Expect_Fatal([&] { image.store(stored.data()); },
               "cannot write < Image_3C >");
}

// A load from lines read in bands is a load of the same bytes from memory:
// an image of 8192-pixel lines takes several bands, the last one short.
TEST(Image3C, LoadFromBandsOfLinesIsLoadFromMemory) {
  const Image_Coord size = {100, 8192};
  const std::string bytes = Random_Bytes(3 * 100 * 8192, 5);
  for (int threads : {1, 2}) {
    Image_3C from_memory, from_lines;
    from_memory.threads = from_lines.threads = threads;
    from_memory.load(size, Bytes(bytes));
    std::vector<std::pair<int, int>> bands;
    // The callback appends to bands without a lock, so it relies on load calling it for one band
    // at a time, also with two threads.
    from_lines.load(size, [&](int first, int lines, uint8_t* rgb) {
      bands.emplace_back(first, lines);
      const size_t line_bytes = 3 * size_t{8192};
      memcpy(rgb, bytes.data() + first * line_bytes, lines * line_bytes);
    });
    // With more than two bands there is a middle one as well as a first and a last, so the seams
    // between bands are covered.
    ASSERT_GT(bands.size(), 2u);
    int next = 0;
    for (auto [first, lines] : bands) {
      EXPECT_EQ(first, next);  // every line once, in order
      next = first + lines;
    }
    EXPECT_EQ(next, size.x);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(from_lines.average[k], from_memory.average[k]);
      for (int l = 0; l < 3; ++l)
        EXPECT_EQ(from_lines.colour_matrix[k][l],
                  from_memory.colour_matrix[k][l]);
      // Compares whole padded lines bit for bit, one line at a time because each is reached
      // through its own row pointer.
      for (int i = 0; i < from_memory.pyr_dim.x; ++i)
        ASSERT_EQ(memcmp(from_lines.plane[k][i], from_memory.plane[k][i],
                         sizeof(float) * from_memory.pyr_dim.y),
                  0)
            << k << " " << i;
    }
  }
}

TEST(Image3C, StoreLinesGivesThoseLinesOfStore) {
  const std::string bytes = Random_Bytes(40 * 33 * 3, 6);
  Image_3C image;
  image.load({40, 33}, Bytes(bytes));
  const size_t line_bytes = 3 * 33;
  const struct {
    int first, lines;
  } cases[] = {{0, 40}, {0, 1}, {39, 1}, {17, 5}, {40, 0}};
  // The buffer has one extra byte set to 0xA5 to catch a write past the end. The case {40, 0} is
  // an empty range just behind the last line, which is allowed; {40, 1} below is not.
  for (const auto& c : cases) {
    std::vector<uint8_t> rgb(c.lines * line_bytes + 1, 0xA5);
    image.store_lines(c.first, c.lines, rgb.data());
    EXPECT_EQ(std::string(rgb.begin(), rgb.end() - 1),
              bytes.substr(c.first * line_bytes, c.lines * line_bytes))
        << c.first << " + " << c.lines;
    EXPECT_EQ(rgb.back(), 0xA5) << "wrote past the lines asked for";
  }
  // Room for 41 lines, so that even the request for one line too many would stay inside the buffer
  // if it were carried out.
  std::vector<uint8_t> rgb(41 * line_bytes);
  for (const auto& c : {std::pair{-1, 1}, {0, 41}, {40, 1}, {5, -1}})
    Expect_Fatal([&] { image.store_lines(c.first, c.second, rgb.data()); },
                 "< Image_3C > lines out of the image");
}
