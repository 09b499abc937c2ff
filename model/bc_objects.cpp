/*
 * Builds the records that describe a machine, each filled entirely by its constructor through the
 * base class's setField and addSubObject. The key flags chosen here decide what
 * generateSearchQuery puts into a look-up. Versions of systems and libraries refer to a second,
 * named object, which needs its own ID before the version can be looked up or written.
 */
#include "model/bc_objects.h"

#include <memory>

#include "format/records.h"

namespace keelson {

namespace {

// A plain object of `typeName` with the single key field Name = name.
std::shared_ptr<BCObject> namedObject(const std::string& typeName, const std::string& name) {
  auto object = std::make_shared<BCObject>(typeName);
  object->setField(format::kNameField, name, true);
  return object;
}

}  // namespace

// Digits come out lowest first and are then appended in reverse: 0x1A2 is stored as 2, a, 1 and
// returned as "0x1a2". The loop body runs once even for 0, which gives "0x0".
std::string hexIdentifier(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A 32-bit value has at most eight hexadecimal digits, and no terminator is stored.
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

BCCPUObj::BCCPUObj(const std::string& name) : BCObject(format::kCpuType) {
  setField(format::kNameField, name, true);
}

BCMotherboardObj::BCMotherboardObj(const std::string& name, const std::string& manufacturer)
    : BCObject(format::kMotherboardType) {
  setField(format::kNameField, name, true);
  if (!manufacturer.empty()) setField(format::kManufacturerField, manufacturer, true);
}

BCGraphicsCardObj::BCGraphicsCardObj(const std::string& name, const std::string& manufacturer,
                                     std::uint32_t productID, std::uint32_t vendorID,
                                     std::uint32_t subProductID, std::uint32_t subVendorID)
    : BCObject(format::kGraphicsCardType) {
  // A card with a known PCI identity is found by its identifiers alone.
  setField(format::kNameField, name, productID == 0);
  // An empty key field would still add "name=&" to the query, so an unknown manufacturer is left
  // out.
  if (!manufacturer.empty()) setField(format::kManufacturerField, manufacturer, true);
  setField(format::kProductIdField, hexIdentifier(productID), true);
  setField(format::kVendorIdField, hexIdentifier(vendorID), true);
  setField(format::kSubProductIdField, hexIdentifier(subProductID), true);
  setField(format::kSubVendorIdField, hexIdentifier(subVendorID), true);
}

BCOperatingSysVersionObj::BCOperatingSysVersionObj(const std::string& name,
                                                   const std::string& version)
    : BCObject(format::kOperatingSystemVersionType) {
  setField(format::kOsVersionField, version, true);
  addSubObject(namedObject(format::kOperatingSystemType, name), format::kOperatingSystemMember);
}

BCLibraryVersionObj::BCLibraryVersionObj(const std::string& name, const std::string& version)
    : BCObject(format::kLibraryVersionType) {
  setField(format::kLibraryVersionField, version, true);
  addSubObject(namedObject(format::kLibraryType, name), format::kLibraryMember);
}

}  // namespace keelson
