// A benchmark result as typed data: where it came from, the description of the machine and
// the figures of every group that ran. The result-file reader builds it from a file, and
// resultFromFields() from the name/value pairs of a stored result; the comparison and every
// renderer take it from either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::results {

// The groups in the order the program runs them.
enum class GroupId {
  CopyToVram,
  CopyFromVram,
  PixelArrays,
  FillRect,
  BltBitMap,
  OverlappedBltBitMap,
  Composite,
  CompositeSrcMask,
  Random,
};

enum class GroupKind {
  Copy,     // one MiB/s figure per routine, with its time
  PerSize,  // one row per square size: time, Ops/s, MPixel/s
  Random,   // one row: time, Ops/s, MPixel/s
};

struct GroupInfo {
  GroupId id;
  GroupKind kind;
  const char* key;    // stable identifier: "FillRect", "CopyToVRAM", ...
  const char* title;  // as shown: "Copy from RAM to VRAM", "FillRect", ...
  const char* unit;   // of the compared rate: "MiB/s" or "MPixel/s"
};

// Every group, in run order.
const std::vector<GroupInfo>& allGroups();
const GroupInfo& groupInfo(GroupId id);

// One measured figure. `rate` is what comparisons use (MiB/s for the copy routines and the
// pixel arrays, MPixel/s for the drawing tests); Ops/s and the time are shown where known.
struct Figure {
  std::string name;   // "copy32", "WritePixelArray", "64x64", "Random"
  uint32_t size = 0;  // the square size of a per-size figure, 0 otherwise
  std::optional<double> rate;
  std::optional<double> opsPerSecond;
  std::optional<double> seconds;  // only a result file has the times
  // A repeated run's samples of `rate`, one per pass that measured it (the median is
  // `rate`); empty for a single run, whose one sample is `rate`.
  std::vector<double> samples;
  bool unstable = false;  // the repeated run marked its spread as over 5 %
  // The message the test printed in place of its figure ("Compositing is not supported by
  // this graphics card."); `rate` is then empty.
  std::string note;
};

struct GroupResult {
  GroupId id = GroupId::CopyToVram;
  std::vector<Figure> figures;  // in run order
};

struct DescriptionItem {
  std::string label;  // "OS", "CPU", "Board name", ...
  std::string value;
};

// The machine as shown, plus the few identities that headings and filters use.
struct Description {
  std::vector<DescriptionItem> items;
  std::string card;             // board name
  std::string processor;        // as printed after "CPU: "
  std::string operatingSystem;  // as printed after "OS: "
  std::string displayMode;      // "640x480@0 (32 bpp)"
};

// A repeated run: its passes and the machine's state it recorded.
struct RepeatInfo {
  int passes = 1;  // 1: a single run
  bool automatic = false;
  std::string machine;  // "load average 1.52 on 16 processors, ..."
};

struct Result {
  std::string source;   // the file name, or what the caller names a stored result by
  std::string program;  // "Keelson 2.9 (27.1.2022)"; empty for a stored result
  Description description;
  std::vector<GroupResult> groups;          // the groups that ran, in run order
  bool complete = false;                    // every group ran (the result may be uploaded)
  std::string resultUrl;                    // "Result URL: " line of a successful upload
  std::vector<std::string> uploadFailures;  // each failed attempt's text, lines joined by "\n"
  RepeatInfo repeat;
};

const GroupResult* findGroup(const Result& result, GroupId id);
const Figure* findFigure(const GroupResult& group, std::string_view name);

// "64x64" for a size, the routine's name otherwise; and the label shown for it ("64 × 64").
std::string sizeFigureName(uint32_t size);
std::string figureLabel(const Figure& figure);

// The copy routines in run order, for ordering figures the same way in every table.
const std::vector<std::string>& copyRoutines(GroupId id);

// Where a figure stands in its group: sizes ascending, routines in run order, other names
// after those, in the order `seen` gives them.
std::size_t figureRank(GroupId group, const std::string& name, uint32_t size, std::size_t seen = 0);

// Numbers as the tables show them: fixed with three decimals like the report, "inf" and
// "nan" spelled out.
std::string formatRate(double value);
// A ratio with three decimals ("1.052") and a change in percent ("+5.2%", "-13.6%").
std::string formatRatio(double ratio);
std::string formatChange(double ratio);

}  // namespace keelson::results
