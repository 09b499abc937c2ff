// The objects that describe the machine a result was measured on. Each one only stores its
// members in its constructor; the member names and key flags are what the results server
// uses to find an existing record.
#pragma once

#include <cstdint>
#include <string>

#include "model/bc_object.h"

namespace keelson {

// BenchmarkCPU: Name (key).
class BCCPUObj : public BCObject {
 public:
  explicit BCCPUObj(const std::string& name);
  ~BCCPUObj() override = default;
};

// BenchmarkMotherboard: Name (key), Manufacturer (key, only when not empty).
class BCMotherboardObj : public BCObject {
 public:
  BCMotherboardObj(const std::string& name, const std::string& manufacturer);
  ~BCMotherboardObj() override = default;
};

// BenchmarkGraphicsCard: Name (key only when productID is 0), Manufacturer (key, only when
// not empty), ProductID, VendorID, SubProductID, SubVendorID (key, "0x" + lower-case hex).
class BCGraphicsCardObj : public BCObject {
 public:
  BCGraphicsCardObj(const std::string& name, const std::string& manufacturer,
                    std::uint32_t productID, std::uint32_t vendorID, std::uint32_t subProductID,
                    std::uint32_t subVendorID);
  ~BCGraphicsCardObj() override = default;
};

// BenchmarkOperatingSystemVersion: OSVersion (key), OperatingSystem -> a BenchmarkOperatingSystem
// object holding Name (key).
class BCOperatingSysVersionObj : public BCObject {
 public:
  BCOperatingSysVersionObj(const std::string& name, const std::string& version);
  ~BCOperatingSysVersionObj() override = default;
};

// BenchmarkLibraryVersion: LibraryVersion (key), Library -> a BenchmarkLibrary object holding
// Name (key).
class BCLibraryVersionObj : public BCObject {
 public:
  BCLibraryVersionObj(const std::string& name, const std::string& version);
  ~BCLibraryVersionObj() override = default;
};

// "0x" followed by the value in lower-case hexadecimal without leading zeros ("0x0" for 0).
std::string hexIdentifier(std::uint32_t value);

}  // namespace keelson
