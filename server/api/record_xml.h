// The XML form of records: reading a posted record and writing stored ones.
//
// A posted record is one element named after its type holding one line per member: text
// fields <Name>value</Name>, references <Processor id="12"/>, and collections
// <Libraries><BenchmarkLibraryVersion id="20"/>...</Libraries>. Answers have the same form
// with the record's <ID> first; search answers wrap it in a list element.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/storage/records.h"

namespace keelson::server {

struct RecordLimits {
  std::size_t maxNameLength = 64;
  std::size_t maxValueLength = 1024;
  std::size_t maxMembers = 2000;
  std::size_t maxDepth = 8;
};

// The record in `body`, checked against its type: well-formed UTF-8 XML with nothing but
// elements and text, the root named after the type, valid member names and values, the
// required members present and no member twice that must be unique. Throws RequestError
// naming the first problem: 400 for a body that is not a record of the type's form, 422 for
// a member the type does not define or a result without a figure. References are not looked
// up here.
Record parseRecord(std::string_view body, const RecordType& type, const RecordLimits& limits);

// The list element of search answers. Its name occurs in no record type's name.
inline constexpr std::string_view kListElement = "SearchResults";

// The record at `level` tabs, with its ID, each line ended by a line feed.
std::string recordXml(const Record& record, const RecordType& type, int level = 0);
// A list holding the record.
std::string listXml(const Record& record, const RecordType& type);
// The list without entries.
std::string emptyListXml();

}  // namespace keelson::server
