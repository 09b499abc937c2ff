#include "results/result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace keelson::results {

const std::vector<GroupInfo>& allGroups() {
  static const std::vector<GroupInfo> groups = {
      {GroupId::CopyToVram, GroupKind::Copy, "CopyToVRAM", "Copy from RAM to VRAM", "MiB/s"},
      {GroupId::CopyFromVram, GroupKind::Copy, "CopyFromVRAM", "Copy from VRAM to RAM", "MiB/s"},
      {GroupId::PixelArrays, GroupKind::Copy, "PixelArrays", "Pixel arrays", "MiB/s"},
      {GroupId::FillRect, GroupKind::PerSize, "FillRect", "FillRect", "MPixel/s"},
      {GroupId::BltBitMap, GroupKind::PerSize, "BltBitMap", "BltBitMap", "MPixel/s"},
      {GroupId::OverlappedBltBitMap, GroupKind::PerSize, "OverlappedBltBitMap",
       "OverlappedBltBitMap", "MPixel/s"},
      {GroupId::Composite, GroupKind::PerSize, "Composite", "Composite", "MPixel/s"},
      {GroupId::CompositeSrcMask, GroupKind::PerSize, "CompositeSrcMask", "CompositeSrcMask",
       "MPixel/s"},
      {GroupId::Random, GroupKind::Random, "Random", "Random", "MPixel/s"},
  };
  return groups;
}

const GroupInfo& groupInfo(GroupId id) {
  return allGroups()[static_cast<std::size_t>(id)];
}

const GroupResult* findGroup(const Result& result, GroupId id) {
  for (const GroupResult& group : result.groups) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

const Figure* findFigure(const GroupResult& group, std::string_view name) {
  for (const Figure& figure : group.figures) {
    if (figure.name == name) return &figure;
  }
  return nullptr;
}

std::string sizeFigureName(uint32_t size) {
  return std::to_string(size) + "x" + std::to_string(size);
}

std::string figureLabel(const Figure& figure) {
  if (figure.size == 0) return figure.name;
  return std::to_string(figure.size) + " \u00d7 " + std::to_string(figure.size);
}

const std::vector<std::string>& copyRoutines(GroupId id) {
  static const std::vector<std::string> toVram = {
      "copy32",      "copy64",      "copy64f",   "copy64x2",       "copy64fx2",
      "copy64fx2PF", "copy64fx4PF", "useMemcpy", "useExecCopyMem", "copyToVRAM"};
  static const std::vector<std::string> fromVram = {"copy32",    "copy64",         "copy64f",
                                                    "useMemcpy", "useExecCopyMem", "copyFromVRAM"};
  static const std::vector<std::string> pixelArrays = {"WritePixelArray", "ReadPixelArray"};
  static const std::vector<std::string> none;
  switch (id) {
    case GroupId::CopyToVram:
      return toVram;
    case GroupId::CopyFromVram:
      return fromVram;
    case GroupId::PixelArrays:
      return pixelArrays;
    default:
      return none;
  }
}

std::size_t figureRank(GroupId group, const std::string& name, uint32_t size, std::size_t seen) {
  if (size != 0) return size;
  const auto& routines = copyRoutines(group);
  const auto at = std::find(routines.begin(), routines.end(), name);
  if (at != routines.end()) return static_cast<std::size_t>(at - routines.begin());
  return routines.size() + seen;
}

std::string formatRate(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string formatRatio(double ratio) {
  return formatRate(ratio);  // the same digits; the name says what the figure is
}

std::string formatChange(double ratio) {
  if (!std::isfinite(ratio)) return formatRate(ratio);
  char text[64];
  std::snprintf(text, sizeof text, "%+.1f%%", (ratio - 1.0) * 100.0);
  return text;
}

}  // namespace keelson::results
