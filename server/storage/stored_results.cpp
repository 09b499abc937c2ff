/*
 * Turns stored records, whose values are text, into typed results and recomputes their overall
 * figures. loadResults reads the results, the records they name and the records those name in
 * turn, then joins them in memory into a system description and figures. figuresFromFields does
 * the conversion for it and for overallFromFields, on which both overallValue and forEachOverall
 * rest. The lookup helpers report something absent as null, 0 or an empty text instead of
 * throwing, so an incomplete record gives blanks in the description.
 */
#include "server/storage/stored_results.h"

#include <set>

#include "format/records.h"
#include "results/compare.h"
#include "results/fields.h"
#include "server/storage/rows.h"

namespace keelson::server {

namespace {

using Records = std::map<std::int32_t, Record>;

const Record* findIn(const Records& records, std::int32_t id) {
  const auto found = records.find(id);
  return found == records.end() ? nullptr : &found->second;
}

std::string fieldOf(const Records& records, std::int32_t id, std::string_view name) {
  const Record* record = findIn(records, id);
  return record != nullptr ? fieldValue(*record, name) : std::string();
}

// The elements of a collection member run, as name and version of each library.
std::vector<results::Field> libraries(const Record& result, std::string_view collection,
                                      const Records& records) {
  // Each element points to a library version, which in turn refers to the library that has the
  // name. An element whose version was not loaded is skipped; one whose library is absent stays,
  // with an empty name.
  std::vector<results::Field> out;
  for (const Member& member : result.members) {
    if (member.kind != MemberKind::Collection || member.name != collection || member.target == 0) {
      continue;
    }
    const Record* version = findIn(records, member.target);
    if (version == nullptr) continue;
    out.emplace_back(
        fieldOf(records, referenceTarget(*version, format::kLibraryMember), format::kNameField),
        fieldValue(*version, format::kLibraryVersionField));
  }
  return out;
}

}  // namespace

std::string fieldValue(const Record& record, std::string_view name) {
  for (const Member& member : record.members) {
    if (member.kind == MemberKind::Field && member.name == name) return member.value;
  }
  return {};
}

std::int32_t referenceTarget(const Record& record, std::string_view name) {
  for (const Member& member : record.members) {
    if (member.kind == MemberKind::Reference && member.name == name) return member.target;
  }
  return 0;
}

ResultLinks resultLinks(const Record& result) {
  ResultLinks links;
  links.processor = referenceTarget(result, format::kProcessorMember);
  links.motherboard = referenceTarget(result, format::kMotherboardMember);
  links.operatingSystem = referenceTarget(result, format::kOperatingSystemMember);
  links.graphicsCard = referenceTarget(result, format::kGraphicsCardMember);
  return links;
}

std::string operatingSystemLabel(const std::string& name, const std::string& version) {
  // The space is added only between two texts that are both there, so a lone name or version comes
  // back unchanged.
  if (name.empty()) return version;
  return version.empty() ? name : name + " " + version;
}

results::Result figuresFromFields(std::string source, results::Description description,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  std::vector<std::string>* problems) {
  try {
    // Source and description are passed without being moved, because the last call below needs
    // them again when this one throws.
    return results::resultFromFields(source, description, fields);
  } catch (const results::FieldError&) {
    // Rare: look at each figure on its own and leave out those that are not numbers.
  }
  std::vector<results::Field> numbers;
  for (const auto& field : fields) {
    try {
      // The result is thrown away; all that counts is whether this field alone raises an error. If
      // the figures hold `60`, `abc` and `75`, the second is reported and the other two go into
      // the final call.
      results::resultFromFields("", {}, {field});
      numbers.push_back(field);
    } catch (const results::FieldError& error) {
      if (problems != nullptr) problems->push_back(error.what());
    }
  }
  return results::resultFromFields(std::move(source), std::move(description), numbers);
}

std::optional<double> overallFromFields(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  return results::overallFigure(figuresFromFields("", {}, fields));
}

SqlValue overallValue(const std::vector<Member>& members) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const Member& member : members) {
    if (member.kind == MemberKind::Field) fields.emplace_back(member.name, member.value);
  }
  const std::optional<double> overall = overallFromFields(fields);
  // A default SqlValue holds monostate, which is stored as NULL, so a result without an overall
  // figure stays distinct from one whose figure is 0.
  return overall ? SqlValue(results::exactNumber(*overall)) : SqlValue();
}

void forEachOverall(
    SqlConnection& c,
    const std::function<void(std::int32_t id, const std::optional<std::string>& stored,
                             const std::optional<double>& computed)>& each) {
  constexpr std::int64_t kStep = 500;
  // Each step continues after the last ID seen, so IDs must be above 0. With results 1 to 1200 the
  // steps end at 500, 1000 and 1200, and a fourth, empty one ends the loop.
  std::int64_t after = 0;
  for (;;) {
    const SqlRows step = c.run(
        "SELECT record_id, overall FROM results WHERE record_id > $1 ORDER BY record_id LIMIT $2",
        {after, kStep});
    if (step.empty()) return;
    const std::int64_t first = toInteger(step.front()[0]);
    after = toInteger(step.back()[0]);
    // The range can also cover records that are not results, since only its two ends come from the
    // step.
    const SqlRows fields = c.run(
        "SELECT record_id, name, value FROM record_members WHERE record_id >= $1 AND "
        "record_id <= $2 AND kind = 'field' ORDER BY record_id, ordinal",
        {first, after});
    // Walks both lists side by side, which works because both are ordered by record ID. With
    // results 3 and 7 and field rows for 3, 5 and 7, the rows of 5 are passed over. A result
    // without field rows still reaches the callback, with no fields.
    std::size_t at = 0;
    for (const SqlRow& row : step) {
      const std::int64_t id = toInteger(row[0]);
      while (at < fields.size() && toInteger(fields[at][0]) < id) ++at;
      std::vector<std::pair<std::string, std::string>> own;
      for (; at < fields.size() && toInteger(fields[at][0]) == id; ++at) {
        own.emplace_back(fields[at][1].value_or(""), fields[at][2].value_or(""));
      }
      each(static_cast<std::int32_t>(id), row[1], overallFromFields(own));
    }
  }
}

std::map<std::int32_t, StoredResult> loadResults(Storage& storage,
                                                 const std::vector<std::int32_t>& ids,
                                                 bool withFigures) {
  Records found = storage.records(ids, !withFigures);
  // The records the results refer to, then the ones those refer to (system and library
  // names).
  std::vector<std::int32_t> wanted;
  for (const auto& [id, record] : found) {
    if (record.type != kResultType) continue;
    for (const Member& member : record.members) {
      // Takes references and collection elements alike; 0 stands for no target. Results sharing a
      // processor add its ID more than once, but the map read from the list holds it once.
      if (member.kind != MemberKind::Field && member.target != 0) wanted.push_back(member.target);
    }
  }
  Records related = storage.records(wanted);
  wanted.clear();
  for (const auto& [id, record] : related) {
    for (const Member& member : record.members) {
      // The second level is needed for names: a result refers to an operating system version, and
      // that version to the system. Records already loaded are not asked for again.
      if (member.kind == MemberKind::Reference && member.target != 0 &&
          related.count(member.target) == 0) {
        wanted.push_back(member.target);
      }
    }
  }
  // Merged after the loop, which must not see the map grow while it walks it. Two levels are
  // enough for the names used below.
  related.merge(storage.records(wanted));

  std::map<std::int32_t, StoredResult> out;
  for (auto& [id, record] : found) {
    if (record.type != kResultType) continue;
    StoredResult stored;
    stored.links = resultLinks(record);
    for (const Member& member : record.members) {
      if (member.kind == MemberKind::Field) stored.fields.emplace_back(member.name, member.value);
    }

    // A plain reference for the lambda, since C++17 does not let one capture a structured binding.
    const Record& result = record;
    const auto field = [&](std::string_view name) { return fieldValue(result, name); };
    results::StoredSystem system;
    // The link leads to the version record, so the system's name is one reference further on.
    // Without that record both texts stay empty.
    const Record* version = findIn(related, stored.links.operatingSystem);
    if (version != nullptr) {
      system.osVersion = fieldValue(*version, format::kOsVersionField);
      system.operatingSystem = fieldOf(
          related, referenceTarget(*version, format::kOperatingSystemMember), format::kNameField);
    }
    const std::string boardMaker =
        fieldOf(related, stored.links.motherboard, format::kManufacturerField);
    const std::string board = fieldOf(related, stored.links.motherboard, format::kNameField);
    system.motherboard = boardMaker.empty() ? board : boardMaker + " " + board;
    system.processor = fieldOf(related, stored.links.processor, format::kNameField);
    // Clocks, cache and memory sizes and display settings come from the result itself, while the
    // names come from the shared records it refers to.
    system.processorVersion = field(format::kProcessorVersionField);
    system.processorClock = field(format::kProcessorClockSpeedField);
    system.busClock = field(format::kFsbClockSpeedField);
    system.l1Cache = field(format::kL1CacheSizeField);
    system.l2Cache = field(format::kL2CacheSizeField);
    system.l3Cache = field(format::kL3CacheSizeField);
    system.ramSize = field(format::kRamSizeField);
    system.libraries = libraries(record, format::kLibrariesCollection, related);
    system.card = fieldOf(related, stored.links.graphicsCard, format::kNameField);
    system.productId = fieldOf(related, stored.links.graphicsCard, format::kProductIdField);
    system.vendorId = fieldOf(related, stored.links.graphicsCard, format::kVendorIdField);
    system.subProductId = fieldOf(related, stored.links.graphicsCard, format::kSubProductIdField);
    system.subVendorId = fieldOf(related, stored.links.graphicsCard, format::kSubVendorIdField);
    system.driverLibraries = libraries(record, format::kDriverLibrariesCollection, related);
    system.vramSize = field(format::kVramSizeField);
    system.displayWidth = field(format::kDisplayWidthField);
    system.displayHeight = field(format::kDisplayHeightField);
    system.refreshRate = field(format::kRefreshRateField);
    system.bitsPerPixel = field(format::kBitsPerPixelField);

    stored.cardName = system.card;
    stored.processorName = system.processor;
    stored.operatingSystemName = operatingSystemLabel(system.operatingSystem, system.osVersion);
    // Values that are not numbers end up as messages in `problems` and do not stop the other
    // results from loading.
    stored.result =
        figuresFromFields("Result " + std::to_string(id), results::describeStoredSystem(system),
                          stored.fields, &stored.problems);
    // Moved last, because `result` and the `field` lambda still refer to this record until here.
    stored.record = std::move(record);
    out.emplace(id, std::move(stored));
  }
  return out;
}

}  // namespace keelson::server
