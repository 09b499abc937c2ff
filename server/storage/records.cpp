#include "server/storage/records.h"

#include <algorithm>

#include "model/bc_object.h"
#include "results/fields.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

std::vector<RecordType> makeTypes() {
  using R = KeyRule;
  std::vector<RecordType> types;
  types.push_back({"BenchmarkCPU", true, {{"Name", R::Always, true}}, {}, {}, {}, false});
  types.push_back({"BenchmarkMotherboard",
                   true,
                   {{"Name", R::Always, true}, {"Manufacturer", R::NotEmpty, false}},
                   {},
                   {},
                   {},
                   false});
  types.push_back({"BenchmarkGraphicsCard",
                   true,
                   {{"Name", R::WithoutProductId, true},
                    {"Manufacturer", R::NotEmpty, false},
                    {"ProductID", R::Always, true},
                    {"VendorID", R::Always, true},
                    {"SubProductID", R::Always, true},
                    {"SubVendorID", R::Always, true}},
                   {},
                   {},
                   {},
                   false});
  types.push_back(
      {"BenchmarkOperatingSystem", true, {{"Name", R::Always, true}}, {}, {}, {}, false});
  types.push_back({"BenchmarkOperatingSystemVersion",
                   true,
                   {{"OSVersion", R::Always, true}},
                   {{"OperatingSystem", "BenchmarkOperatingSystem", true}},
                   {},
                   {},
                   false});
  types.push_back({"BenchmarkLibrary", true, {{"Name", R::Always, true}}, {}, {}, {}, false});
  types.push_back({"BenchmarkLibraryVersion",
                   true,
                   {{"LibraryVersion", R::Always, true}},
                   {{"Library", "BenchmarkLibrary", true}},
                   {},
                   {},
                   false});
  // The system description the program stores before its figures.
  types.push_back(
      {kResultType,
       false,
       {},
       {{"Processor", "BenchmarkCPU", false},
        {"Motherboard", "BenchmarkMotherboard", false},
        {"OperatingSystem", "BenchmarkOperatingSystemVersion", false},
        {"GraphicsCard", "BenchmarkGraphicsCard", false}},
       {{"Libraries", "BenchmarkLibraryVersion"}, {"DriverLibraries", "BenchmarkLibraryVersion"}},
       {"ProcessorVersion", "ProcessorClockSpeed", "FSBClockSpeed", "L1CacheSize", "L2CacheSize",
        "L3CacheSize", "RAMSize", "VRAMSize", "DisplayWidth", "DisplayHeight", "RefreshRate",
        "BitsPerPixel"},
       true});
  return types;
}

const Member* firstField(const Record& record, std::string_view name) {
  for (const Member& member : record.members) {
    if (member.kind == MemberKind::Field && member.name == name) return &member;
  }
  return nullptr;
}

}  // namespace

const ReferenceRule* RecordType::reference(std::string_view memberName) const {
  for (const auto& rule : references) {
    if (rule.name == memberName) return &rule;
  }
  return nullptr;
}

const CollectionRule* RecordType::collection(std::string_view memberName) const {
  for (const auto& rule : collections) {
    if (rule.name == memberName) return &rule;
  }
  return nullptr;
}

const KeyField* RecordType::keyField(std::string_view memberName) const {
  for (const auto& field : keyFields) {
    if (field.name == memberName) return &field;
  }
  return nullptr;
}

bool RecordType::definesField(std::string_view memberName) const {
  if (keyField(memberName) != nullptr) return true;
  if (std::find(otherFields.begin(), otherFields.end(), memberName) != otherFields.end()) {
    return true;
  }
  return figures && results::isFigureField(memberName);
}

const std::vector<RecordType>& recordTypes() {
  static const std::vector<RecordType> types = makeTypes();
  return types;
}

const RecordType* findRecordType(std::string_view name) {
  for (const auto& type : recordTypes()) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

KeyMembers keyMembers(const RecordType& type, const Record& record) {
  KeyMembers key;
  const Member* productId = firstField(record, "ProductID");
  for (const KeyField& field : type.keyFields) {
    const Member* member = firstField(record, field.name);
    if (member == nullptr) continue;
    bool inKey = true;
    switch (field.rule) {
      case KeyRule::Always:
        break;
      case KeyRule::NotEmpty:
        inKey = !member->value.empty();
        break;
      case KeyRule::WithoutProductId:
        inKey = productId != nullptr && productId->value == "0x0";
        break;
    }
    if (inKey) key.emplace_back(member->name, member->value);
  }
  for (const Member& member : record.members) {
    if (member.kind == MemberKind::Reference) {
      key.emplace_back(member.name + "ID", std::to_string(member.target));
    }
  }
  return key;
}

std::string canonicalKey(KeyMembers members) {
  std::sort(members.begin(), members.end());
  std::string text;
  for (const auto& [name, value] : members) {
    text += name;
    text += '=';
    text += urlEncode(value);
    text += '&';
  }
  return text;
}

std::string keyHash(const KeyMembers& members) {
  return sha256Hex(canonicalKey(members));
}

}  // namespace keelson::server
