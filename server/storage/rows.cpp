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

std::string displayModeExpression(const std::string& id) {
  const auto field = [&](const char* name) {
    return std::string("COALESCE((SELECT f.value FROM record_members f WHERE f.record_id = ") + id +
           " AND f.kind = 'field' AND f.name = '" + name + "' ORDER BY f.ordinal LIMIT 1), '')";
  };
  return field(format::kDisplayWidthField) + " || 'x' || " + field(format::kDisplayHeightField) +
         " || 'x' || " + field(format::kBitsPerPixelField) +
         " || ' ' || CASE WHEN EXISTS (SELECT 1 FROM record_members c JOIN record_members l "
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

}  // namespace keelson::server
