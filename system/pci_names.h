// Names of PCI vendors and devices, from a PCI ID database (the pci.ids file) read through
// libpci.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace keelson::platform {

class PciNames {
 public:
  // The database at `file`; an empty name means the system's own. Only that file is
  // consulted: no udev hardware database, no cache in the home directory, no network. A
  // database that is missing, not a regular file or malformed names nothing, and no
  // error reaches the caller or ends the process.
  explicit PciNames(const std::string& file = std::string());
  ~PciNames();
  PciNames(const PciNames&) = delete;
  PciNames& operator=(const PciNames&) = delete;

  // True when a database was read completely.
  bool available() const;

  // "Advanced Micro Devices, Inc. [AMD/ATI]"; nothing when the database does not know it.
  std::optional<std::string> vendor(uint32_t vendorId);
  // "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"; nothing when the database does not know
  // it.
  std::optional<std::string> device(uint32_t vendorId, uint32_t deviceId);

  // The database file used when none is given.
  static std::string systemDatabase();

 private:
  struct Access;
  std::unique_ptr<Access> access_;
};

}  // namespace keelson::platform
