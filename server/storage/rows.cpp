#include "server/storage/rows.h"

#include "format/records.h"

namespace keelson::server {

std::int64_t toInteger(const std::optional<std::string>& text) {
  if (!text) return 0;
  return std::stoll(*text);
}

std::string placeholders(std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += "$" + std::to_string(first + i);
  }
  return text;
}

namespace {

// The first text field `name` of the record whose ID is `id` (an SQL expression); NULL when
// it has none.
std::string firstField(const std::string& id, const char* name) {
  return "(SELECT f.value FROM record_members f WHERE f.record_id = " + id +
         " AND f.kind = 'field' AND f.name = '" + name + "' ORDER BY f.ordinal LIMIT 1)";
}

// The record the first reference `name` of the record `id` names; NULL when it has none.
std::string firstReference(const std::string& id, const char* name) {
  return "(SELECT r.target_id FROM record_members r WHERE r.record_id = " + id +
         " AND r.kind = 'reference' AND r.name = '" + name + "' ORDER BY r.ordinal LIMIT 1)";
}

std::string modeExpression(const std::string& id) {
  const auto field = [&](const char* name) { return "COALESCE(" + firstField(id, name) + ", '')"; };
  return field(format::kDisplayWidthField) + " || 'x' || " + field(format::kDisplayHeightField) +
         " || 'x' || " + field(format::kBitsPerPixelField);
}

std::string displayExpression(const std::string& id) {
  return "CASE WHEN EXISTS (SELECT 1 FROM record_members c JOIN record_members l "
         "ON l.record_id = c.target_id AND l.kind = 'reference' AND l.name = 'Library' "
         "JOIN record_members n ON n.record_id = l.target_id AND n.kind = 'field' AND "
         "n.name = 'Name' WHERE c.record_id = " +
         id +
         " AND c.kind = 'collection' AND c.name = 'DriverLibraries' AND n.value = "
         "'libpixman-1') THEN 'memory' WHEN EXISTS (SELECT 1 FROM record_members c WHERE "
         "c.record_id = " +
         id +
         " AND c.kind = 'collection' AND c.name = 'DriverLibraries' AND c.target_id IS NOT "
         "NULL) THEN 'X11' ELSE 'unknown' END";
}

// A referenced record's name: NULL without the reference, empty for a record without a name.
std::string nameExpression(const char* column) {
  const std::string link = std::string("results.") + column;
  return "CASE WHEN " + link + " IS NULL THEN NULL ELSE COALESCE(" +
         firstField(link, format::kNameField) + ", '') END";
}

// The system's name and its version, either alone when the other is empty, as the pages name
// a system (operatingSystemLabel).
std::string systemNameExpression() {
  const std::string version =
      "COALESCE(" + firstField("results.operating_system_id", format::kOsVersionField) + ", '')";
  const std::string name =
      "COALESCE(" +
      firstField(firstReference("results.operating_system_id", format::kOperatingSystemMember),
                 format::kNameField) +
      ", '')";
  return "CASE WHEN results.operating_system_id IS NULL THEN NULL WHEN " + name + " = '' THEN " +
         version + " WHEN " + version + " = '' THEN " + name + " ELSE " + name + " || ' ' || " +
         version + " END";
}

}  // namespace

std::string displayModeExpression(const std::string& id) {
  return modeExpression(id) + " || ' ' || " + displayExpression(id);
}

std::vector<std::pair<std::string, std::string>> listColumnExpressions() {
  return {{"card_name", nameExpression("graphics_card_id")},
          {"processor_name", nameExpression("processor_id")},
          {"system_name", systemNameExpression()},
          {"mode_name", modeExpression("results.record_id")},
          {"display_name", displayExpression("results.record_id")}};
}

std::string listColumnsAssignments() {
  std::string sql;
  for (const auto& [column, expression] : listColumnExpressions()) {
    sql += (sql.empty() ? "" : ", ") + column + " = " + expression;
  }
  return sql;
}

// The slot of a result: its ID modulo kCountSlots.
static_assert(kCountSlots == 16, "the statements below spell the slot as record_id % 16");

const char* const kAddToListCount =
    "INSERT INTO result_counts (mode_name, display_name, slot, results) "
    "SELECT mode_name, display_name, record_id % 16, CAST($2 AS INTEGER) FROM results WHERE "
    "record_id = $1 "
    "ON CONFLICT (mode_name, display_name, slot) "
    "DO UPDATE SET results = result_counts.results + excluded.results";

const char* const kFillListCounts =
    "INSERT INTO result_counts (mode_name, display_name, slot, results) "
    "SELECT mode_name, display_name, record_id % 16, count(*) FROM results WHERE hidden = 0 "
    "GROUP BY mode_name, display_name, record_id % 16";

const char* const kDifferingListCounts =
    "SELECT count(*) FROM (SELECT mode_name, display_name, slot FROM ("
    "SELECT mode_name, display_name, record_id % 16 AS slot, count(*) AS listed, 0 AS kept FROM "
    "results WHERE hidden = 0 "
    "GROUP BY mode_name, display_name, record_id % 16 UNION ALL SELECT mode_name, display_name, "
    "slot, 0, results FROM result_counts) AS counted "
    "GROUP BY mode_name, display_name, slot HAVING sum(listed) <> sum(kept)) AS differing";

static_assert(kCardSet == 0 && kProcessorSet == 1, "the statements below spell the links");

const char* const kAddToSetCounts =
    "INSERT INTO set_counts (link, target_id, display_mode, slot, results) "
    "SELECT 0, graphics_card_id, display_mode, record_id % 16, CAST($2 AS INTEGER) FROM results "
    "WHERE record_id = $1 AND graphics_card_id IS NOT NULL UNION ALL "
    "SELECT 1, processor_id, display_mode, record_id % 16, CAST($2 AS INTEGER) FROM results "
    "WHERE record_id = $1 AND processor_id IS NOT NULL "
    "ON CONFLICT (link, target_id, display_mode, slot) "
    "DO UPDATE SET results = set_counts.results + excluded.results";

// Both read every listed result's place in set_counts (the same subquery, spelt twice).
const char* const kFillSetCounts =
    "INSERT INTO set_counts (link, target_id, display_mode, slot, results) "
    "SELECT link, target_id, display_mode, slot, count(*) FROM ("
    "SELECT 0 AS link, graphics_card_id AS target_id, display_mode, record_id % 16 AS slot "
    "FROM results WHERE hidden = 0 AND graphics_card_id IS NOT NULL UNION ALL "
    "SELECT 1, processor_id, display_mode, record_id % 16 FROM results "
    "WHERE hidden = 0 AND processor_id IS NOT NULL"
    ") AS members GROUP BY link, target_id, display_mode, slot";

const char* const kDifferingSetCounts =
    "SELECT count(*) FROM (SELECT link, target_id, display_mode, slot FROM ("
    "SELECT link, target_id, display_mode, slot, count(*) AS listed, 0 AS kept FROM ("
    "SELECT 0 AS link, graphics_card_id AS target_id, display_mode, record_id % 16 AS slot "
    "FROM results WHERE hidden = 0 AND graphics_card_id IS NOT NULL UNION ALL "
    "SELECT 1, processor_id, display_mode, record_id % 16 FROM results "
    "WHERE hidden = 0 AND processor_id IS NOT NULL"
    ") AS members GROUP BY link, target_id, display_mode, slot UNION ALL SELECT link, "
    "target_id, display_mode, slot, 0, results FROM set_counts) AS counted GROUP BY link, "
    "target_id, display_mode, slot HAVING sum(listed) <> sum(kept)) AS differing";

}  // namespace keelson::server
