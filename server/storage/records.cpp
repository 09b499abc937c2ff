/*
 * Defines which record types exist and turns a record into the hash that identifies it. The type
 * table is built on first use and only read afterwards, so the lookups can return pointers into
 * it. For a key, the type's rules pick members from the record, the picked pairs are sorted and
 * joined into one text, and that text is hashed. Changing a searchable type's key fields or the
 * text's form changes the hashes, so records already stored under the old ones would no longer be
 * found.
 */
#include "server/storage/records.h"

#include <algorithm>

#include "format/records.h"
#include "model/bc_object.h"
#include "results/fields.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

// The initialisers are positional: name, searchable, key fields, references, collections, other
// fields, figures. Names are held as views, so their text must outlive the table.
std::vector<RecordType> makeTypes() {
  using R = KeyRule;
  namespace F = format;
  std::vector<RecordType> types;
  types.push_back({F::kCpuType, true, {{F::kNameField, R::Always, true}}, {}, {}, {}, false});
  types.push_back({F::kMotherboardType,
                   true,
                   {{F::kNameField, R::Always, true}, {F::kManufacturerField, R::NotEmpty, false}},
                   {},
                   {},
                   {},
                   false});
  // A card's name counts only while its ProductID is "0x0"; with any other ProductID, two cards
  // differing in name alone share one key.
  types.push_back({F::kGraphicsCardType,
                   true,
                   {{F::kNameField, R::WithoutProductId, true},
                    {F::kManufacturerField, R::NotEmpty, false},
                    {F::kProductIdField, R::Always, true},
                    {F::kVendorIdField, R::Always, true},
                    {F::kSubProductIdField, R::Always, true},
                    {F::kSubVendorIdField, R::Always, true}},
                   {},
                   {},
                   {},
                   false});
  types.push_back(
      {F::kOperatingSystemType, true, {{F::kNameField, R::Always, true}}, {}, {}, {}, false});
  // The reference is part of the key too, so the same version text under operating systems 3 and 4
  // makes two records.
  types.push_back({F::kOperatingSystemVersionType,
                   true,
                   {{F::kOsVersionField, R::Always, true}},
                   {{F::kOperatingSystemMember, F::kOperatingSystemType, true}},
                   {},
                   {},
                   false});
  types.push_back({F::kLibraryType, true, {{F::kNameField, R::Always, true}}, {}, {}, {}, false});
  types.push_back({F::kLibraryVersionType,
                   true,
                   {{F::kLibraryVersionField, R::Always, true}},
                   {{F::kLibraryMember, F::kLibraryType, true}},
                   {},
                   {},
                   false});
  // The system description the program stores before its figures.
  types.push_back({kResultType,
                   false,
                   {},
                   {{F::kProcessorMember, F::kCpuType, false},
                    {F::kMotherboardMember, F::kMotherboardType, false},
                    {F::kOperatingSystemMember, F::kOperatingSystemVersionType, false},
                    {F::kGraphicsCardMember, F::kGraphicsCardType, false}},
                   {{F::kLibrariesCollection, F::kLibraryVersionType},
                    {F::kDriverLibrariesCollection, F::kLibraryVersionType}},
                   {F::kProcessorVersionField, F::kProcessorClockSpeedField, F::kFsbClockSpeedField,
                    F::kL1CacheSizeField, F::kL2CacheSizeField, F::kL3CacheSizeField,
                    F::kRamSizeField, F::kVramSizeField, F::kDisplayWidthField,
                    F::kDisplayHeightField, F::kRefreshRateField, F::kBitsPerPixelField},
                   true});
  return types;
}

// Skips references and collections of the same name; the pointer is into `record` and lasts only
// as long as its members stay unchanged.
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
  // Figures are not listed in the table: their names are recognised by form, and only for a type
  // that holds them.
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

// Does not enforce `required`: an absent field is simply left out, so completeness has to be
// checked elsewhere.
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
        // An empty value thus gives the same key as an absent field, whereas under Always the two
        // differ.
        inKey = !member->value.empty();
        break;
      case KeyRule::WithoutProductId:
        inKey = productId != nullptr && productId->value == "0x0";
        break;
    }
    if (inKey) key.emplace_back(member->name, member->value);
  }
  // Takes every reference the record has, whether or not the type lists it; one named X to record
  // 12 gives ("XID", "12"). Targets must therefore be final IDs before the key is made.
  for (const Member& member : record.members) {
    if (member.kind == MemberKind::Reference) {
      key.emplace_back(member.name + "ID", std::to_string(member.target));
    }
  }
  return key;
}

// Taken by value because it is sorted here: (b, 2), (a, 1) becomes "a=1&b=2&".
std::string canonicalKey(KeyMembers members) {
  std::sort(members.begin(), members.end());
  std::string text;
  for (const auto& [name, value] : members) {
    text += name;
    text += '=';
    // Encoding keeps an '&' or '=' inside a value from reading as a separator; names go in as they
    // are.
    text += urlEncode(value);
    text += '&';
  }
  return text;
}

// The type is not hashed, so a hash identifies a record only together with its type.
std::string keyHash(const KeyMembers& members) {
  return sha256Hex(canonicalKey(members));
}

}  // namespace keelson::server
