#include "system/pci_names.h"

#include <csetjmp>
#include <cstdlib>
#include <string_view>

#include "system/files.h"
#include "system/sysquery.h"

extern "C" {
#include <pci/pci.h>
}

#ifndef PCI_PATH_IDS_DIR
#define PCI_PATH_IDS_DIR "/usr/share/misc"
#endif
#ifndef PCI_IDS
#define PCI_IDS "pci.ids"
#endif

namespace keelson::platform {
namespace {

// libpci reports an error (a malformed database, memory running out) through a callback
// that must not return; its default prints the message and ends the process. Ours jumps
// back to the guard of the call in progress on this thread. Only libpci's own frames lie
// between the two, and libpci closes the database file before it reports, so the jump
// skips no clean-up: what libpci allocated belongs to its handle, which is cleaned up as
// usual.
thread_local std::jmp_buf* activeGuard = nullptr;

// The attribute (rather than [[noreturn]]) makes the type match libpci's pointer.
__attribute__((noreturn)) void jumpToGuard(char* /*format*/, ...) {
  if (activeGuard == nullptr) std::abort();  // every call that can fail is guarded
  std::longjmp(*activeGuard, 1);
}

void ignoreMessage(char* /*format*/, ...) {}

// Runs `call` (one call into libpci); false when libpci reported an error instead of
// returning. `call` must not own anything that needs destroying.
template <typename Call>
bool callGuarded(Call&& call) {
  std::jmp_buf guard;
  std::jmp_buf* const outer = activeGuard;
  activeGuard = &guard;
  volatile bool completed = false;
  if (setjmp(guard) == 0) {
    call();
    completed = true;
  }
  activeGuard = outer;
  return completed;
}

// Names only from the file: no numbers made up for unknown identifiers (the caller words
// those itself) and no udev hardware database (it describes this machine, whatever file
// was asked for).
constexpr int kLookupFlags = PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB;

// Longer than any line libpci accepts in a database.
constexpr int kNameBuffer = 1100;

}  // namespace

struct PciNames::Access {
  std::string file;  // libpci keeps a pointer to it
  pci_access* pci = nullptr;
  bool loaded = false;

  ~Access() {
    if (pci != nullptr) pci_cleanup(pci);
  }

  std::optional<std::string> lookup(int flags, int first, int second) {
    if (!loaded) return std::nullopt;
    char buffer[kNameBuffer];
    const char* volatile name = nullptr;
    if (!callGuarded(
            [&] { name = pci_lookup_name(pci, buffer, kNameBuffer, flags, first, second); })) {
      loaded = false;  // its tables may be half built now
      return std::nullopt;
    }
    if (name == nullptr) return std::nullopt;
    std::string text = cleanText(name);
    if (text.empty()) return std::nullopt;
    return text;
  }
};

PciNames::PciNames(const std::string& file) : access_(std::make_unique<Access>()) {
  Access& access = *access_;
  access.file = file.empty() ? systemDatabase() : file;
  // libpci would wait for ever on a named pipe and fail on a directory.
  if (fileTypeOf(access.file) != FileType::Regular) return;
  access.pci = pci_alloc();
  if (access.pci == nullptr) return;
  access.pci->error = jumpToGuard;
  access.pci->warning = ignoreMessage;
  access.pci->debug = ignoreMessage;
  access.pci->numeric_ids = 0;
  access.pci->id_lookup_mode = 0;  // neither the cache in the home directory nor the network
  pci_set_name_list_path(access.pci, access.file.data(), 0);
  // The whole database is read now, so that a malformed one is known before any name of
  // it is used.
  int read = 0;
  access.loaded = callGuarded([&] { read = pci_load_name_list(access.pci); }) && read != 0;
}

PciNames::~PciNames() = default;

bool PciNames::available() const {
  return access_->loaded;
}

std::optional<std::string> PciNames::vendor(uint32_t vendorId) {
  if (vendorId > 0xffff) return std::nullopt;
  return access_->lookup(PCI_LOOKUP_VENDOR | kLookupFlags, static_cast<int>(vendorId), 0);
}

std::optional<std::string> PciNames::device(uint32_t vendorId, uint32_t deviceId) {
  if (vendorId > 0xffff || deviceId > 0xffff) return std::nullopt;
  return access_->lookup(PCI_LOOKUP_DEVICE | kLookupFlags, static_cast<int>(vendorId),
                         static_cast<int>(deviceId));
}

std::string PciNames::systemDatabase() {
  const std::string path = std::string(PCI_PATH_IDS_DIR) + "/" + PCI_IDS;
  // libpci's own choice: the compressed file, else the same name without ".gz".
  constexpr std::string_view kCompressed = ".gz";
  if (fileTypeOf(path) == FileType::Regular || path.size() <= kCompressed.size() ||
      path.compare(path.size() - kCompressed.size(), kCompressed.size(), kCompressed) != 0) {
    return path;
  }
  return path.substr(0, path.size() - kCompressed.size());
}

}  // namespace keelson::platform
