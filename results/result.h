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
  std::string display;          // the backend that drew: "memory", "X11"; empty: not known
};

// The display a result was measured on: what makes two results comparable besides the card
// or processor.
struct DisplayMode {
  int width = 0, height = 0, depth = 0;  // 0: not known
  std::string display;                   // as Description::display
  bool operator==(const DisplayMode&) const = default;
};
DisplayMode displayModeOf(const Description& description);
// "1920×1080×32 on X11", "640×480×16 on the memory display"; "an unknown mode" when not known.
std::string displayModeText(const DisplayMode& mode);
// The backend of a board driver: "memory" for the memory display's pixman, "X11" for any
// other known driver (the X server's program), empty for none.
std::string displayOfDriver(std::string_view boardDriver);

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

// Numbers as people read them: three significant digits, thousands grouped with a narrow
// no-break space, millions and more with a prefix ("4.33 M", "22 600", "512", "12.3",
// "0.0123"); "inf" and "nan" spelled out. The exact value belongs in the data exports and
// in the title of the cell that shows this.
std::string formatFigure(double value);
// A ratio as a table shows it: as formatFigure(), with four decimals where it is within half
// a percent of 1 but not 1 ("1.0017"), so that a small change does not read as none.
std::string formatRatioFigure(double ratio);
// A ratio as a speed-up: "1.65× faster", "2.00× slower" (for 0.5), "unchanged" (for 1).
std::string formatSpeedup(double ratio);
// The shortest text that reads back as the same double ("4327130.5", "1.6e+308").
std::string exactNumber(double value);

}  // namespace keelson::results
