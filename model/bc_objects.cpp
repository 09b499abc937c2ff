#include "model/bc_objects.h"

#include <memory>

namespace keelson {

namespace {

// A plain object of `typeName` with the single key field Name = name.
std::shared_ptr<BCObject> namedObject(const std::string& typeName, const std::string& name) {
  auto object = std::make_shared<BCObject>(typeName);
  object->setField("Name", name, true);
  return object;
}

}  // namespace

std::string hexIdentifier(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  std::string text = "0x";
  while (count > 0) text += digits[--count];
  return text;
}

BCCPUObj::BCCPUObj(const std::string& name) : BCObject("BenchmarkCPU") {
  setField("Name", name, true);
}

BCMotherboardObj::BCMotherboardObj(const std::string& name, const std::string& manufacturer)
    : BCObject("BenchmarkMotherboard") {
  setField("Name", name, true);
  if (!manufacturer.empty()) setField("Manufacturer", manufacturer, true);
}

BCGraphicsCardObj::BCGraphicsCardObj(const std::string& name, const std::string& manufacturer,
                                     std::uint32_t productID, std::uint32_t vendorID,
                                     std::uint32_t subProductID, std::uint32_t subVendorID)
    : BCObject("BenchmarkGraphicsCard") {
  // A card with a known PCI identity is found by its identifiers alone.
  setField("Name", name, productID == 0);
  if (!manufacturer.empty()) setField("Manufacturer", manufacturer, true);
  setField("ProductID", hexIdentifier(productID), true);
  setField("VendorID", hexIdentifier(vendorID), true);
  setField("SubProductID", hexIdentifier(subProductID), true);
  setField("SubVendorID", hexIdentifier(subVendorID), true);
}

BCOperatingSysVersionObj::BCOperatingSysVersionObj(const std::string& name,
                                                   const std::string& version)
    : BCObject("BenchmarkOperatingSystemVersion") {
  setField("OSVersion", version, true);
  addSubObject(namedObject("BenchmarkOperatingSystem", name), "OperatingSystem");
}

BCLibraryVersionObj::BCLibraryVersionObj(const std::string& name, const std::string& version)
    : BCObject("BenchmarkLibraryVersion") {
  setField("LibraryVersion", version, true);
  addSubObject(namedObject("BenchmarkLibrary", name), "Library");
}

}  // namespace keelson
