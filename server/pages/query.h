// What the pages read from their addresses: the name/value pairs of a query, and the
// results list's filters, order and page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/html.h"
#include "server/storage/result_queries.h"

namespace keelson::server {

// The name/value pairs of a query as forms send them ('+' for a space). Values are checked:
// percent-escapes, length, UTF-8 and no control characters. Throws RequestError (400).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// The results list as its address asks for it: the filters and the order in `list` (its
// entries, choices and addresses left empty), the page, from 1, and the place the page starts
// after (or ends before), which the list's next (previous) links carry: `list.after`
// (`list.before`) as written, `after` (`before`) as read.
struct ListQuery {
  results::ResultsList list;
  std::size_t page = 1;
  std::optional<ListKey> after, before;
};
// Throws RequestError (400) naming the value at fault; names it does not know are left alone.
ListQuery parseListQuery(std::string_view query);

// A place in the list as its links write it: "NAME,TIME,ID" in a list sorted by a name,
// "TIME,ID" by date or for a result without the name. Nothing when it would not fit in an
// address's value (a very long name): the link then goes by the page's number alone.
std::optional<std::string> listKeyText(const ListKey& key);

// The day after a day written YYYY-MM-DD (one parseListQuery accepted), written alike.
std::string dayAfter(const std::string& day);

}  // namespace keelson::server
