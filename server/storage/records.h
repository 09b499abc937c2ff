// The records the server stores: their types, members and keys.
//
// A record has a type and an ordered list of members: text fields, references to other records
// and collections of references. Records of the searchable types are found by their key
// members: the text fields the type names as key (some only under a condition) and every
// reference, which takes part as <name>ID=<id>. Two records of one type with the same key
// members are the same record. Results are never searched: each one is new.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/records.h"

namespace keelson::server {

enum class MemberKind { Field, Reference, Collection };

// One member in record order. A collection is a run of Collection members with the same
// name, one per element (target = the element's ID); an empty collection is a single
// Collection member with target 0.
struct Member {
  MemberKind kind = MemberKind::Field;
  std::string name;
  std::string value;        // Field only
  std::int32_t target = 0;  // Reference and Collection
};

struct Record {
  std::int32_t id = 0;  // 0 until stored
  std::string type;
  std::vector<Member> members;
  std::string createdAt;  // set by the storage
};

// When a text field is part of the key.
enum class KeyRule {
  Always,
  NotEmpty,          // only when its value is not empty
  WithoutProductId,  // only when the field ProductID is "0x0"
};

struct KeyField {
  std::string_view name;
  KeyRule rule;
  bool required;
};

struct ReferenceRule {
  std::string_view name;
  std::string_view targetType;
  bool required;
};

struct CollectionRule {
  std::string_view name;
  std::string_view elementType;
};

struct RecordType {
  std::string_view name;
  bool searchable;  // false: every record is new (results)
  std::vector<KeyField> keyFields;
  std::vector<ReferenceRule> references;
  std::vector<CollectionRule> collections;
  // Text fields outside the key (results: the system description).
  std::vector<std::string_view> otherFields;
  // Whether the type holds figures (fields named like FillRect_16x16_Ops_s), and needs one.
  bool figures;

  const ReferenceRule* reference(std::string_view memberName) const;
  const CollectionRule* collection(std::string_view memberName) const;
  const KeyField* keyField(std::string_view memberName) const;
  // Whether the type has a text field of that name.
  bool definesField(std::string_view memberName) const;
};

inline constexpr std::string_view kResultType = format::kResultType;

// The type of that name; nullptr for an unknown one.
const RecordType* findRecordType(std::string_view name);
const std::vector<RecordType>& recordTypes();

using KeyMembers = std::vector<std::pair<std::string, std::string>>;

// The record's key members as name and value, references as (<name>ID, decimal ID).
KeyMembers keyMembers(const RecordType& type, const Record& record);

// One text for a set of key members, whatever their order: sorted by name, each as
// name=value& with the value percent-encoded.
std::string canonicalKey(KeyMembers members);

// What the unique index holds for a key: the SHA-256 of its canonical text.
std::string keyHash(const KeyMembers& members);

}  // namespace keelson::server
