// The query of a search: name=value& pairs, percent-encoded, naming the key members of the
// record looked for (references as <name>ID=<id>).
#pragma once

#include <string_view>

#include "server/api/record_xml.h"
#include "server/storage/records.h"

namespace keelson::server {

// The members of the raw query text (what follows '?'). Empty pairs are skipped, so the
// trailing '&' is optional. Throws RequestError (400) for a pair without '=', a broken
// percent-escape, a bad name or value, or a name given twice.
KeyMembers parseSearchQuery(std::string_view query, const RecordLimits& limits);

}  // namespace keelson::server
