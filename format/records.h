// The records the program uploads and the results server keeps: the record types, the
// result's type and the fields of its description.
#pragma once

namespace keelson::format {

// The result record and the operating system the program names itself on.
inline constexpr char kResultType[] = "KeelsonResult";
inline constexpr char kOperatingSystemName[] = "Linux";

// The description records and their fields.
inline constexpr char kCpuType[] = "BenchmarkCPU";
inline constexpr char kMotherboardType[] = "BenchmarkMotherboard";
inline constexpr char kGraphicsCardType[] = "BenchmarkGraphicsCard";
inline constexpr char kOperatingSystemType[] = "BenchmarkOperatingSystem";
inline constexpr char kOperatingSystemVersionType[] = "BenchmarkOperatingSystemVersion";
inline constexpr char kLibraryType[] = "BenchmarkLibrary";
inline constexpr char kLibraryVersionType[] = "BenchmarkLibraryVersion";

inline constexpr char kNameField[] = "Name";
inline constexpr char kManufacturerField[] = "Manufacturer";
inline constexpr char kProductIdField[] = "ProductID";
inline constexpr char kVendorIdField[] = "VendorID";
inline constexpr char kSubProductIdField[] = "SubProductID";
inline constexpr char kSubVendorIdField[] = "SubVendorID";
inline constexpr char kOsVersionField[] = "OSVersion";
inline constexpr char kLibraryVersionField[] = "LibraryVersion";

// The result's sub-records: (member name) of (type).
inline constexpr char kProcessorMember[] = "Processor";
inline constexpr char kMotherboardMember[] = "Motherboard";
inline constexpr char kOperatingSystemMember[] = "OperatingSystem";
inline constexpr char kGraphicsCardMember[] = "GraphicsCard";
inline constexpr char kLibraryMember[] = "Library";
inline constexpr char kLibrariesCollection[] = "Libraries";
inline constexpr char kDriverLibrariesCollection[] = "DriverLibraries";

// The result's description fields, in the order the program stores them.
inline constexpr char kProcessorVersionField[] = "ProcessorVersion";
inline constexpr char kProcessorClockSpeedField[] = "ProcessorClockSpeed";
inline constexpr char kFsbClockSpeedField[] = "FSBClockSpeed";
inline constexpr char kL1CacheSizeField[] = "L1CacheSize";
inline constexpr char kL2CacheSizeField[] = "L2CacheSize";
inline constexpr char kL3CacheSizeField[] = "L3CacheSize";
inline constexpr char kRamSizeField[] = "RAMSize";
inline constexpr char kVramSizeField[] = "VRAMSize";
inline constexpr char kDisplayWidthField[] = "DisplayWidth";
inline constexpr char kDisplayHeightField[] = "DisplayHeight";
inline constexpr char kRefreshRateField[] = "RefreshRate";
inline constexpr char kBitsPerPixelField[] = "BitsPerPixel";

}  // namespace keelson::format
