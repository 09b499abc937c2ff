// What the pages read from their addresses: the name/value pairs of a query, and the
// results list's filters, order and page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/html.h"

namespace keelson::server {

// The name/value pairs of a query as forms send them ('+' for a space). Values are checked:
// percent-escapes, length, UTF-8 and no control characters. Throws RequestError (400).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// The results list as its address asks for it: the filters and the order in `list` (its
// entries, choices and addresses left empty), and the page, from 1.
struct ListQuery {
  results::ResultsList list;
  std::size_t page = 1;
};
// Throws RequestError (400) naming the value at fault; names it does not know are left alone.
ListQuery parseListQuery(std::string_view query);

// The day after a day written YYYY-MM-DD (one parseListQuery accepted), written alike.
std::string dayAfter(const std::string& day);

}  // namespace keelson::server
