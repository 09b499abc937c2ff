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

namespace {

// The listed results per mode, display and slot, as result_counts keeps them.
const std::string kListedPerMode =
    "SELECT mode_name, display_name, record_id % 16 AS slot, count(*) AS listed FROM results "
    "WHERE hidden = 0 GROUP BY mode_name, display_name, record_id % 16";

// The listed results per card or processor, display mode and slot, as set_counts keeps them.
const std::string kListedPerSet =
    "SELECT link, target_id, display_mode, slot, count(*) AS listed FROM ("
    "SELECT 0 AS link, graphics_card_id AS target_id, display_mode, record_id % 16 AS slot "
    "FROM results WHERE hidden = 0 AND graphics_card_id IS NOT NULL UNION ALL "
    "SELECT 1, processor_id, display_mode, record_id % 16 FROM results "
    "WHERE hidden = 0 AND processor_id IS NOT NULL"
    ") AS members GROUP BY link, target_id, display_mode, slot";

// The rows of `table` that differ from `listed` on `key`: those counted on both sides, with a
// row missing from either side counting as 0 there.
std::string differingCounts(const std::string& table, const std::string& key,
                            const std::string& listed) {
  return "SELECT count(*) FROM (SELECT " + key + " FROM (SELECT " + key +
         ", listed, 0 AS kept FROM (" + listed + ") AS grouped UNION ALL SELECT " + key +
         ", 0, results FROM " + table + ") AS counted GROUP BY " + key +
         " HAVING sum(listed) <> sum(kept)) AS differing";
}

}  // namespace

const std::string kFillListCounts =
    "INSERT INTO result_counts (mode_name, display_name, slot, results) "
    "SELECT mode_name, display_name, slot, listed FROM (" +
    kListedPerMode + ") AS grouped";

const std::string kDifferingListCounts =
    differingCounts("result_counts", "mode_name, display_name, slot", kListedPerMode);

static_assert(kCardSet == 0 && kProcessorSet == 1, "the statements below spell the links");

const char* const kAddToSetCounts =
    "INSERT INTO set_counts (link, target_id, display_mode, slot, results) "
    "SELECT 0, graphics_card_id, display_mode, record_id % 16, CAST($2 AS INTEGER) FROM results "
    "WHERE record_id = $1 AND graphics_card_id IS NOT NULL UNION ALL "
    "SELECT 1, processor_id, display_mode, record_id % 16, CAST($2 AS INTEGER) FROM results "
    "WHERE record_id = $1 AND processor_id IS NOT NULL "
    "ON CONFLICT (link, target_id, display_mode, slot) "
    "DO UPDATE SET results = set_counts.results + excluded.results";

const std::string kFillSetCounts =
    "INSERT INTO set_counts (link, target_id, display_mode, slot, results) "
    "SELECT link, target_id, display_mode, slot, listed FROM (" +
    kListedPerSet + ") AS grouped";

const std::string kDifferingSetCounts =
    differingCounts("set_counts", "link, target_id, display_mode, slot", kListedPerSet);

}  // namespace keelson::server
