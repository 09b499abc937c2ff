// The lines of the report and of the saved result file: titles, labels, column headers and
// the messages that stand in a table in place of a row. The program writes them and the
// results reader recognises them, both from here.
#pragma once

namespace keelson::format {

// The banner: dashes, "Keelson <version> (<date>)", the tag line, dashes, an empty line.
// The closing dashes of the report are the same line.
inline constexpr char kDashes[] = "------------------------------------------------------------";
inline constexpr char kProgramNamePrefix[] = "Keelson ";
inline constexpr char kTagLine[] = "A benchmark tool for graphics cards.";

// The system description.
inline constexpr char kSystemInformation[] = "System Information:";
inline constexpr char kOsLabel[] = "OS: ";
inline constexpr char kMotherboardLabel[] = "Motherboard: ";
inline constexpr char kCpuLabel[] = "CPU: ";
inline constexpr char kL1CacheLabel[] = "L1 Cache Size: ";
inline constexpr char kL2CacheLabel[] = ", L2 Cache Size: ";
inline constexpr char kL3CacheLabel[] = ", L3 Cache Size: ";
inline constexpr char kTotalRamLabel[] = "Total RAM: ";
inline constexpr char kBusSpeedLabel[] = "External Bus (FSB) Speed: ";
inline constexpr char kLibraryVersionLabel[] = " version: ";  // "<name> version: <v>.<r>"
inline constexpr char kUnknown[] = "Unknown";                 // a value the system did not tell

// The screen and the board.
inline constexpr char kOpeningScreen[] = "Opening screen: ";
inline constexpr char kBoardNameLabel[] = "Board name: ";
// "Product ID: 0x… Vendor ID: 0x… SubProduct ID: 0x… SubVendor ID: 0x…"
inline constexpr char kProductIdLabel[] = "Product ID: ";
inline constexpr char kVendorIdLabel[] = " Vendor ID: ";
inline constexpr char kSubProductIdLabel[] = " SubProduct ID: ";
inline constexpr char kSubVendorIdLabel[] = " SubVendor ID: ";
inline constexpr char kBoardDriverLabel[] = "Board driver: ";
inline constexpr char kChipDriverLabel[] = "Chip driver: ";
inline constexpr char kVramLabel[] = "VRAM: ";
inline constexpr char kDisplayModeLabel[] = "Display mode: ";

// The copy block, one part per direction: the title, the transfer, the addresses, one line
// per copy routine ("<routine>: <rate> MiB/s (took <seconds> seconds)") and the pixel-array
// line, which ends in ". ".
inline constexpr char kCopyToVramTitle[] = "Copy from RAM to VRAM:";
inline constexpr char kCopyFromVramTitle[] = "Copy from VRAM to RAM:";
inline constexpr char kTransferSizeLabel[] = "Transfer size: ";
inline constexpr char kSourceLabel[] = "Src: ";
inline constexpr char kDestinationLabel[] = ", Dest: ";
inline constexpr char kMiBTook[] = " MiB/s (took ";
inline constexpr char kSecondsClose[] = " seconds)";
inline constexpr char kPixelArrayTail[] = ". ";

// The tables: the per-size tests' header, the random test's header (no size column).
inline constexpr char kColumnHeader[] = "Size\t\t    Time (s)\t       Ops/s\t    MPixel/s";
inline constexpr char kRandomHeader[] = "Time (s)\t       Ops/s\t    MPixel/s";

// The messages a test prints in place of its line or row.
inline constexpr char kBitmapFailed[] = "Could not allocate bitmap. Test failed.";
inline constexpr char kCompositingUnsupported[] =
    "Compositing is not supported by this graphics card.";
inline constexpr char kNoRoomToMove[] =
    "No room to move the rectangle in the window. Test skipped.";
inline constexpr char kLockFailed[] = "Could not lock the screen bitmap. Test failed.";
// Said once for a copy block (older files say kLockFailed for each routine).
inline constexpr char kBlockLockFailed[] =
    "Could not lock the screen bitmap, so the copy tests of this block were not run.";
inline constexpr char kWindowTooSmall[] =
    "The window is too small for the random test. Test skipped.";

// A repeated run's block after the last table.
inline constexpr char kRepeatedRun[] = "Repeated run: ";  // "<n> passes[ (auto)]<tail>"
inline constexpr char kPasses[] = " passes";
inline constexpr char kPassesAuto[] = " passes (auto)";
inline constexpr char kPassesTail[] = ", each in a shuffled order of the tests";
inline constexpr char kMachineDuringRun[] = "Machine during the run: ";
inline constexpr char kRepeatHeader[] = "Figure\tMedian\tSpread\tSamples";
inline constexpr char kUnstableSpread[] = " unstable";  // after a figure's spread
inline constexpr char kUnstableFigures[] = "Unstable figures (spread over ";
inline constexpr char kUnsettledFigures[] = "Figures that never settled (spread over ";

// After the closing dashes: the notice of a partial run, or the upload's lines.
inline constexpr char kPartialSet[] =
    "Did not perform the full set of tests, so the result cannot be submitted to the results "
    "server";
inline constexpr char kUploadFailed[] = "Uploading results failed with exception (";
inline constexpr char kResultUrl[] = "Result URL: ";

}  // namespace keelson::format
