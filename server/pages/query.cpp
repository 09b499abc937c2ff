/*
 * Turns the query string of the results list's address into a checked ListQuery, and writes and
 * reads the places that its next and previous links carry. parseQuery splits and decodes the
 * pairs, and parseListQuery then takes the names it knows, checking their values as it goes. The
 * places wait until all pairs are read, because their form depends on the sort. Input that breaks
 * a rule is mostly answered through badRequest with a message for the reader, while unknown names
 * and unusable ids are passed over. Dates stay text, and Day serves only to check them and to step
 * to the next day.
 */
#include "server/pages/query.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "server/http/request_error.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

// Bytes after decoding. listKeyText keeps to the same limit, so a place it writes is never too
// long for parseQuery to take back.
constexpr std::size_t kMaxQueryValue = 256;
constexpr std::size_t kMaxPage = 1000000;

// "YYYY-MM-DD" of a real day; nothing otherwise.
struct Day {
  int year, month, day;
};

// By the Gregorian rule 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked.
int daysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

std::optional<Day> parseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Checking each digit first means std::stoi cannot throw below, nor accept a sign or leading
  // space as in "+123".
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const Day d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
              std::stoi(text.substr(8, 2))};
  // The month is tested before daysIn is called, which would otherwise read outside its table.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysIn(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

std::string dayText(const Day& d) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

Day nextDay(Day d) {
  // 2023-12-31 overflows the day, then the month, and becomes 2024-01-01; 2024-02-28 becomes
  // 2024-02-29.
  if (++d.day > daysIn(d.year, d.month)) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  return d;
}

// A place as listKeyText() writes it, for a list sorted by a name (`named`) or by date.
std::optional<ListKey> parseListKey(const std::string& text, bool named) {
  // Read from the right, because a name may itself hold commas: "A,B,2024-05-01T10:00:00Z,17"
  // gives id 17, then the time, and leaves "A,B" as the name.
  const std::size_t idComma = text.rfind(',');
  // A comma at 0 would leave no time, and idComma - 1 below would wrap around.
  if (idComma == std::string::npos || idComma == 0) return std::nullopt;
  const auto id = parseRecordId(std::string_view(text).substr(idComma + 1));
  const std::size_t timeComma = text.rfind(',', idComma - 1);
  // A list sorted by date has no name in its places, so a second comma is refused there.
  if (!id || (!named && timeComma != std::string::npos)) return std::nullopt;
  ListKey key;
  key.id = *id;
  const std::size_t timeStart = timeComma == std::string::npos ? 0 : timeComma + 1;
  key.createdAt = text.substr(timeStart, idComma - timeStart);
  // A time of storing as the server writes one: digits, letters, ':', '.', '-', '+'.
  const bool plainTime = !key.createdAt.empty() && key.createdAt.size() <= 40 &&
                         std::all_of(key.createdAt.begin(), key.createdAt.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                  (c >= 'a' && c <= 'z') || c == ':' || c == '.' || c == '-' ||
                                  c == '+';
                         });
  if (!plainTime) return std::nullopt;
  // Without a second comma the name stays unset, which differs from an empty name (a place
  // starting with a comma).
  if (timeComma != std::string::npos) key.name = text.substr(0, timeComma);
  return key;
}

}  // namespace

std::optional<std::string> listKeyText(const ListKey& key) {
  std::string text = key.createdAt + "," + std::to_string(key.id);
  if (key.name) text = *key.name + "," + text;
  if (text.size() > kMaxQueryValue) return std::nullopt;
  return text;
}

// Pairs keep their order and repeats. The text is split at '&' and '=' before decoding, so %26 and
// %3D can stand inside a value.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    std::string part(query.substr(0, end));
    // npos + 1 wraps to 0, so without this case the last part would be read again forever.
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (part.empty()) continue;
    // Done before percent-decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
    std::replace(part.begin(), part.end(), '+', ' ');
    const std::size_t equals = part.find('=');
    const auto name = percentDecode(std::string_view(part).substr(0, equals));
    // A name without '=' counts as having an empty value.
    const auto value =
        percentDecode(equals == std::string::npos ? std::string_view()
                                                  : std::string_view(part).substr(equals + 1));
    // The lines below dereference both, so they rely on badRequest not returning.
    if (!name || !value) badRequest("The address holds a broken percent-escape.");
    if (value->size() > kMaxQueryValue || name->size() > 32) {
      badRequest("A value in the address is longer than " + std::to_string(kMaxQueryValue) +
                 " bytes.");
    }
    if (!isValidUtf8(*value) || !hasOnlyXmlCharacters(*value) || !isValidUtf8(*name)) {
      badRequest("A value in the address is not plain UTF-8 text.");
    }
    pairs.emplace_back(*name, *value);
  }
  return pairs;
}

// When a name is repeated the last value wins, except for id, whose values add up. An empty mode,
// display, from or to is accepted, but an empty sort or order is refused.
ListQuery parseListQuery(std::string_view query) {
  ListQuery parsed;
  for (const auto& [name, value] : parseQuery(query)) {
    if (name == "card") {
      parsed.list.card = value;
    } else if (name == "processor") {
      parsed.list.processor = value;
    } else if (name == "os") {
      parsed.list.operatingSystem = value;
    } else if (name == "mode") {
      // WIDTHxHEIGHTxDEPTH: digits and two x.
      const bool plain = !value.empty() && value.size() <= 20 &&
                         std::count(value.begin(), value.end(), 'x') == 2 &&
                         std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == 'x' || (c >= '0' && c <= '9'); });
      if (!value.empty() && !plain) {
        badRequest("The mode is written WIDTHxHEIGHTxDEPTH, like 1920x1080x32.");
      }
      parsed.list.mode = value;
    } else if (name == "display") {
      if (!value.empty() && value != "memory" && value != "X11" && value != "unknown") {
        badRequest("The display is memory or X11.");
      }
      parsed.list.display = value;
    } else if (name == "id") {
      // An id that does not parse is dropped without failing the request.
      if (parseRecordId(value)) parsed.list.ticked.push_back(value);
    } else if (name == "compare" && value == "few") {
      parsed.list.needMore = true;
    } else if (name == "from" || name == "to") {
      if (!value.empty() && !parseDay(value)) {
        badRequest("The date \"" + value + "\" is not a day written YYYY-MM-DD.");
      }
      (name == "from" ? parsed.list.dateFrom : parsed.list.dateTo) = value;
    } else if (name == "sort") {
      if (value != "date" && value != "card" && value != "processor" && value != "os") {
        badRequest("The list sorts by date, card, processor or os, not by \"" + value + "\".");
      }
      parsed.list.sort = value;
    } else if (name == "order") {
      if (value != "asc" && value != "desc") badRequest("The order is asc or desc.");
      parsed.list.descending = value == "desc";
    } else if (name == "page") {
      const auto number = parseRecordId(value);
      // The cast turns a negative number into a huge one, so the upper limit refuses it too.
      if (!number || static_cast<std::size_t>(*number) > kMaxPage) {
        badRequest("The page is a number from 1 on.");
      }
      parsed.page = static_cast<std::size_t>(*number);
    } else if (name == "after") {
      parsed.list.after = value;
    } else if (name == "before") {
      parsed.list.before = value;
    }
    // Anything else is not ours to read.
  }
  // The place is read once the order is known: a list sorted by a name has names in its places.
  if (!parsed.list.after.empty() && !parsed.list.before.empty()) {
    badRequest("A page of the list starts after a place or ends before one, not both.");
  }
  const bool named = parsed.list.sort != "date";
  // Each pair holds pointers into parsed, so writing through key sets the field itself although
  // the pair is a copy.
  for (auto [text, key] : {std::pair(&parsed.list.after, &parsed.after),
                           std::pair(&parsed.list.before, &parsed.before)}) {
    if (text->empty()) continue;
    *key = parseListKey(*text, named);
    if (!*key) {
      badRequest(
          std::string("The list's place \"") + printable(*text) +
          "\" is not one that its links write: " + (named ? "the name it is sorted by, " : "") +
          "the time of storing and the result's number, separated by commas.");
    }
  }
  return parsed;
}

// The day must already have passed parseDay, as the result is dereferenced unchecked.
// parseListQuery lets empty dates through, so a caller has to leave those out first.
std::string dayAfter(const std::string& day) {
  return dayText(nextDay(*parseDay(day)));
}

}  // namespace keelson::server
