/*
 * Splits the raw query text of a search into decoded name and value pairs, checks each against the
 * record limits and stops at the first bad one with a 400.
 */
#include "server/api/search_query.h"

#include <set>
#include <string>

#include "server/http/request_error.h"
#include "server/text/text.h"

namespace keelson::server {

KeyMembers parseSearchQuery(std::string_view query, const RecordLimits& limits) {
  KeyMembers members;
  std::set<std::string> names;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // After the last pair the rest becomes empty, which ends the loop.
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      badRequest("the query part '" + printable(pair.substr(0, 64)) + "' has no '='");
    }
    // Decoding comes after the split, so an escaped & or = stays part of its name or value. A
    // second plain = also belongs to the value.
    const auto name = percentDecode(pair.substr(0, equals));
    const auto value = percentDecode(pair.substr(equals + 1));
    if (!name || !value) badRequest("the query holds a broken percent-escape");
    // The two extra bytes leave room for the ID that follows a reference's name: 64 letters plus
    // ID make 66.
    if (!isMemberName(*name, limits.maxNameLength + 2)) {
      badRequest("the query name '" + printable(name->substr(0, 64)) + "' is not 1 to " +
                 std::to_string(limits.maxNameLength) + " letters, digits or underscores");
    }
    if (value->size() > limits.maxValueLength) {
      badRequest("the query value of '" + *name + "' is longer than " +
                 std::to_string(limits.maxValueLength) + " bytes");
    }
    if (!isValidUtf8(*value)) badRequest("the query value of '" + *name + "' is not valid UTF-8");
    if (!hasOnlyXmlCharacters(*value)) {
      badRequest("the query value of '" + *name + "' holds a control character");
    }
    // Compares decoded names, so two spellings of one name count as a repeat.
    if (!names.insert(*name).second) badRequest("the query names '" + *name + "' twice");
    if (members.size() >= limits.maxMembers) badRequest("the query has too many members");
    members.emplace_back(*name, *value);
  }
  return members;
}

}  // namespace keelson::server
