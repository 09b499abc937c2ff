#include "system/graphics_cards.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <string_view>
#include <system_error>
#include <utility>

#include "system/file_text.h"
#include "system/pci_names.h"

namespace keelson::platform {
namespace {

// The kernel gives up after 40 links in one lookup; so does the tree.
constexpr int kMaxLinks = 40;
// A sysfs attribute is at most one page; anything longer is not one.
constexpr size_t kMaxAttributeBytes = 4096;

using files::trim;

class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

std::string lastComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A tree of files under a root directory, read the way the kernel would read it with the
// root as "/", except that a link leaving the tree is missing rather than followed out of
// it. Paths are relative to the root, without a leading slash.
class Tree {
 public:
  explicit Tree(const std::string& root) {
    live_ = isLiveRoot(root);
    if (!live_) {
      root_ = root;
      while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }
  }

  // `path` with every link followed: the same file's path without links. Nothing when a
  // component is missing, a link leaves the tree, or links nest too deeply (a loop).
  std::optional<std::string> resolve(std::string_view path) const {
    const std::vector<std::string> given = splitPath(path);
    std::deque<std::string> pending(given.begin(), given.end());
    std::vector<std::string> done;
    int links = 0;
    size_t length = 0;
    while (!pending.empty()) {
      std::string part = std::move(pending.front());
      pending.pop_front();
      if (part == "..") {
        if (done.empty()) return std::nullopt;  // above the root
        length -= done.back().size() + 1;
        done.pop_back();
        continue;
      }
      length += part.size() + 1;
      if (length > PATH_MAX) return std::nullopt;
      done.push_back(std::move(part));
      const std::string full = osPath(joinPath(done));
      struct stat info = {};
      if (::lstat(full.c_str(), &info) != 0) return std::nullopt;
      if (!S_ISLNK(info.st_mode)) continue;
      if (++links > kMaxLinks) return std::nullopt;
      const std::optional<std::string> target = readLinkAt(full);
      if (!target) return std::nullopt;
      length -= done.back().size() + 1;
      done.pop_back();
      if (target->front() == '/') {
        // Absolute: inside the tree only when the tree is the whole file system.
        if (!live_) return std::nullopt;
        done.clear();
        length = 0;
      }
      const std::vector<std::string> parts = splitPath(*target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return joinPath(done);
  }

  // The text of the link at `path` (its last component is not followed).
  std::optional<std::string> linkText(const std::string& path) const {
    const std::optional<std::string> parent = resolve(parentPath(path));
    if (!parent) return std::nullopt;
    return readLinkAt(osPath(join(*parent, lastComponent(path))));
  }

  // The name of what the link at `path` points to: "amdgpu" for
  // ../../../bus/pci/drivers/amdgpu. Empty when there is no such link.
  std::string linkName(const std::string& path) const {
    const std::optional<std::string> text = linkText(path);
    if (!text) return std::string();
    std::string name = lastComponent(*text);
    return name == "." || name == ".." ? std::string() : name;
  }

  // The content of a small regular file; nothing where it is longer than an attribute.
  std::optional<std::string> attribute(const std::string& path) const {
    const std::optional<std::string> resolved = resolve(path);
    if (!resolved) return std::nullopt;
    std::optional<std::string> content =
        files::readRegularFile(osPath(*resolved), kMaxAttributeBytes + 1, O_NOFOLLOW);
    if (content && content->size() > kMaxAttributeBytes) return std::nullopt;
    return content;
  }

  // The names in a directory, sorted; none when it cannot be read.
  std::vector<std::string> list(const std::string& path) const {
    std::vector<std::string> names;
    const std::optional<std::string> resolved = resolve(path);
    if (!resolved) return names;
    const Directory dir(osPath(*resolved));
    if (dir.get() == nullptr) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string join(const std::string& path, std::string_view name) {
    if (path.empty()) return std::string(name);
    std::string joined = path;
    joined += '/';
    joined += name;
    return joined;
  }

 private:
  std::string osPath(const std::string& relative) const {
    return (live_ ? std::string() : root_) + "/" + relative;
  }

  static std::optional<std::string> readLinkAt(const std::string& full) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(full.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
  }

  bool live_ = true;
  std::string root_;
};

// "card12" gives 12 for the prefix "card"; nothing for "card1-DP-1" or "card".
std::optional<uint32_t> numberedName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size());
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// A decimal byte count such as amdgpu's "17163091968\n".
uint64_t parseByteCount(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string_view value = trim(*text);
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return 0;
  return count;
}

std::string hex4(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xf];
  return text;
}

// The PCI function that identifies the card whose device is `device`: the device itself
// when it is one; for a virtio GPU, the PCI function its virtio device sits on (a virtio
// device on another transport has none). Any other device has no PCI identity, even with a
// PCI function further up (a USB display adapter's host controller is not the card).
std::optional<std::string> pciFunction(const Tree& tree, const std::string& device) {
  const std::string bus = tree.linkName(Tree::join(device, "subsystem"));
  if (bus == "pci") return device;
  if (bus == "virtio") {
    const std::string parent = parentPath(device);
    if (!parent.empty() && tree.linkName(Tree::join(parent, "subsystem")) == "pci") return parent;
  }
  return std::nullopt;
}

// The driver's version from its module, else the kernel's; 0.0 when neither is known.
void readDriverVersion(const Tree& tree, const std::string& root, DrmCard& card) {
  std::vector<std::string> modules{card.driver};
  std::string module = card.driver;
  std::replace(module.begin(), module.end(), '-', '_');  // module names use underscores
  if (module != card.driver) modules.push_back(module);
  for (const std::string& name : modules) {
    const std::optional<std::string> text = tree.attribute("sys/module/" + name + "/version");
    if (text && parseMajorMinor(cleanText(*text), card.driverVersion.version,
                                card.driverVersion.revision)) {
      return;
    }
  }
  libraryVersion("linux", card.driverVersion.version, card.driverVersion.revision, root);
}

void nameCard(PciNames& names, DrmCard& card) {
  const std::optional<std::string> vendor = names.vendor(card.pci.vendorId);
  const std::optional<std::string> device = names.device(card.pci.vendorId, card.pci.deviceId);
  card.manufacturer = vendor.value_or(std::string());
  if (vendor && device) {
    card.name = *vendor + " " + *device;
  } else if (vendor) {
    card.name = *vendor + " Device " + hex4(card.pci.deviceId);
  } else {
    card.name = "Device " + hex4(card.pci.vendorId) + ":" + hex4(card.pci.deviceId);
  }
}

// What the tree says about the card `node` whose device is at `device`.
DrmCard describeCard(const Tree& tree, const std::string& root, PciNames& names,
                     const std::string& node, const std::optional<std::string>& device) {
  DrmCard card;
  card.node = node;
  if (!device) return card;
  card.device = lastComponent(*device);
  card.name = card.device;
  for (const std::string& entry : tree.list(Tree::join(*device, "drm"))) {
    if (numberedName(entry, "renderD")) {
      card.renderNode = entry;
      break;
    }
  }

  card.driver = tree.linkName(Tree::join(*device, "driver"));
  if (!card.driver.empty()) readDriverVersion(tree, root, card);
  card.videoMemory = parseByteCount(tree.attribute(Tree::join(*device, "mem_info_vram_total")));

  const std::optional<std::string> function = pciFunction(tree, *device);
  if (!function) return card;
  auto id = [&](const char* file) {
    const std::optional<std::string> text = tree.attribute(Tree::join(*function, file));
    return text ? parsePciId(*text) : std::nullopt;
  };
  card.primary = trim(tree.attribute(Tree::join(*function, "boot_vga")).value_or("")) == "1";
  const std::optional<uint32_t> vendorId = id("vendor");
  const std::optional<uint32_t> deviceId = id("device");
  if (!vendorId || !deviceId) return card;
  card.hasPciIdentity = true;
  card.pci.vendorId = *vendorId;
  card.pci.deviceId = *deviceId;
  card.pci.subsystemVendorId = id("subsystem_vendor").value_or(0);
  card.pci.subsystemDeviceId = id("subsystem_device").value_or(0);
  nameCard(names, card);
  return card;
}

struct ListedCard {
  DrmCard card;
  std::optional<std::string> path;    // the card's directory
  std::optional<std::string> device;  // its device's directory
};

std::vector<ListedCard> probeCards(const Tree& tree, const CardSources& sources) {
  std::vector<std::pair<uint32_t, std::string>> nodes;
  for (const std::string& entry : tree.list("sys/class/drm")) {
    if (const std::optional<uint32_t> number = numberedName(entry, "card")) {
      nodes.emplace_back(*number, entry);
    }
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<ListedCard> cards;
  if (nodes.empty()) return cards;
  PciNames names(sources.pciIds);
  for (const auto& [number, node] : nodes) {
    ListedCard listed;
    listed.path = tree.resolve("sys/class/drm/" + node);
    if (listed.path) listed.device = tree.resolve(Tree::join(*listed.path, "device"));
    listed.card = describeCard(tree, sources.root, names, node, listed.device);
    cards.push_back(std::move(listed));
  }
  // The card the firmware booted on; without one, the first. A second card claiming it
  // too is not believed.
  const auto primary = std::find_if(cards.begin(), cards.end(),
                                    [](const ListedCard& listed) { return listed.card.primary; });
  for (ListedCard& listed : cards) listed.card.primary = false;
  (primary != cards.end() ? *primary : cards.front()).card.primary = true;
  return cards;
}

}  // namespace

std::optional<uint32_t> parsePciId(const std::string& text) {
  std::string_view value(text);
  if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  if (value.size() != 6 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(value.data() + 2, value.data() + 6, id, 16);
  if (error != std::errc() || end != value.data() + 6) return std::nullopt;
  return id;
}

std::vector<DrmCard> listDrmCards(const CardSources& sources) {
  const Tree tree(sources.root);
  std::vector<DrmCard> cards;
  for (ListedCard& listed : probeCards(tree, sources)) cards.push_back(std::move(listed.card));
  return cards;
}

std::optional<DrmCard> findDrmCard(uint32_t major, uint32_t minor, const CardSources& sources) {
  const Tree tree(sources.root);
  const std::optional<std::string> node =
      tree.resolve("sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor));
  // A DRM node lives in its device's drm directory: .../drm/renderD128, .../drm/card0.
  if (!node || lastComponent(parentPath(*node)) != "drm") return std::nullopt;
  const std::string name = lastComponent(*node);
  if (!numberedName(name, "renderD") && !numberedName(name, "card")) return std::nullopt;
  const std::optional<std::string> device = tree.resolve(Tree::join(*node, "device"));

  for (ListedCard& listed : probeCards(tree, sources)) {
    // The node is the card itself, or a node of the same device.
    if (listed.path == node || (device && listed.device == device)) return std::move(listed.card);
  }
  return std::nullopt;
}

}  // namespace keelson::platform
