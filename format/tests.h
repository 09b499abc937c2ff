// The tests as the report and the result name them: the per-size tests with their table
// titles and field prefixes, the copy routines of each direction, the sizes, and the fields
// of the figures. The catalogue of the run and the results reader both take them from here.
#pragma once

#include <cstdint>
#include <iterator>

namespace keelson::format {

// The per-size tests run at square sizes 16, 32, … up to the largest that fits the window
// (at most 1024).
inline constexpr int32_t kSmallestSize = 16;
inline constexpr int32_t kLargestSize = 1024;

// The rates' field endings: prefix + "WxH" + ending, or a copy test's name + ending.
inline constexpr char kOpsSuffix[] = "_Ops_s";
inline constexpr char kMPixelSuffix[] = "_MP_s";

// One per-size test: its name, the line above its table, and the prefix of its fields. The
// blit tests' fields say "BlitRect", not "BltBitMap".
struct SizeTestNames {
  const char* name;
  const char* tableTitle;
  const char* fieldPrefix;
};

inline constexpr SizeTestNames kFillRect{"FillRect", "FillRect:", "FillRect_"};
inline constexpr SizeTestNames kBltBitMap{"BltBitMap", "BltBitMap:", "BlitRect_"};
inline constexpr SizeTestNames kOverlappedBltBitMap{"OverlappedBltBitMap",
                                                    "OverlappedBltBitMap:", "OverlappedBlitRect_"};
inline constexpr SizeTestNames kComposite{"Composite", "Composite:", "Composite_"};
inline constexpr SizeTestNames kCompositeSrcMask{"CompositeSrcMask",
                                                 "CompositeSrcMask:", "CompositeSrcMask_"};

// The random test: its table title and its two fields.
inline constexpr char kRandomName[] = "Random";
inline constexpr char kRandomTitle[] = "Random:";
inline constexpr char kRandomOpsField[] = "Random_Ops_s";
inline constexpr char kRandomRateField[] = "Random_MP_s";

// The copy routines of each direction in run order; the last of each is the one whose rate
// the result stores.
inline constexpr const char* kToVramRoutines[] = {
    "copy32",      "copy64",      "copy64f",   "copy64x2",       "copy64fx2",
    "copy64fx2PF", "copy64fx4PF", "useMemcpy", "useExecCopyMem", "copyToVRAM"};
inline constexpr const char* kFromVramRoutines[] = {"copy32",    "copy64",         "copy64f",
                                                    "useMemcpy", "useExecCopyMem", "copyFromVRAM"};
// The stored routine of each direction and its field.
inline constexpr const char* kCopyToVramStored = std::end(kToVramRoutines)[-1];
inline constexpr const char* kCopyFromVramStored = std::end(kFromVramRoutines)[-1];
inline constexpr char kCopyToVramField[] = "CopyToVRAM_MiB_s";
inline constexpr char kCopyFromVramField[] = "CopyFromVRAM_MiB_s";

// The pixel-array tests after each direction's copy routines, and their fields.
inline constexpr char kWritePixelArray[] = "WritePixelArray";
inline constexpr char kReadPixelArray[] = "ReadPixelArray";
inline constexpr char kWritePixelArrayField[] = "WritePixelArray_MiB_s";
inline constexpr char kReadPixelArrayField[] = "ReadPixelArray_MiB_s";

// A repeated run names each figure "<group>/<figure>": the per-size tests and the random
// test by their names, the copy block's groups by these.
inline constexpr char kCopyToVramGroup[] = "CopyToVRAM";
inline constexpr char kCopyFromVramGroup[] = "CopyFromVRAM";
inline constexpr char kPixelArraysGroup[] = "PixelArrays";
inline constexpr char kFigureKeySeparator = '/';

}  // namespace keelson::format
