// What the storage's parts share in their SQL: integers from their text, numbered parameters,
// and the display mode of a result as its members give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keelson::server {

// The integer a column holds; 0 for NULL.
std::int64_t toInteger(const std::optional<std::string>& text);

// "$first, $first+1, ...": `count` numbered parameters.
std::string placeholders(std::size_t first, std::size_t count);

// The display mode of the result whose record ID is `id` (an SQL expression), as its stored
// members give it: "WIDTHxHEIGHTxDEPTH DISPLAY", the display "memory" where a driver library
// of the result is pixman (the memory display), "X11" where it has another, "unknown" where
// it has none. Used when a result is stored and when a database of schema 1 is brought up to
// date, so both give the same text.
std::string displayModeExpression(const std::string& id);

// The columns of `results` that the results list sorts and filters by, each with the SQL
// expression that gives it from the row's references and members (the row is `results`):
// the card's, the processor's and the system's names as the pages show them (NULL without the
// reference), and the two words of the display mode. Stored when a result is stored and when
// an older database is brought up to date, and checked by `check`, all from these.
std::vector<std::pair<std::string, std::string>> listColumnExpressions();
// "card_name = ..., processor_name = ..., ...": the same as the assignments of an UPDATE.
std::string listColumnsAssignments();

// The results list's count is kept in result_counts, a row per mode, display and slot of
// listed (not hidden) results; the count of the list, or of one mode or display, is the sum of
// its rows. A result counts in the slot of its ID modulo kCountSlots, so that uploads at the
// same time (whose IDs follow each other) add to different rows: PostgreSQL holds an updated
// row's lock until the commit. Each result always counts in the same row, so every row is
// exact on its own.
inline constexpr int kCountSlots = 16;
// Adds $2 to the count of the result $1's mode and display (its row made if missing): 1 when
// a result is stored or shown again, -1 when it is hidden. Inside the same transaction.
extern const char* const kAddToListCount;
// Fills the empty result_counts from the rows of results.
extern const std::string kFillListCounts;
// The number of rows of result_counts that differ from the results they count (one missing
// from either side counts as 0 there).
extern const std::string kDifferingListCounts;

// The standings' counts, kept the same way in set_counts: the listed results per graphics card
// (link 0) or processor (link 1), display mode and slot. The count of a card's or processor's
// results, at one mode or at any, is the sum of its rows.
inline constexpr int kCardSet = 0;
inline constexpr int kProcessorSet = 1;
// Adds $2 to the counts of the result $1's card and processor at its display mode.
extern const char* const kAddToSetCounts;
// Fills the empty set_counts from the rows of results.
extern const std::string kFillSetCounts;
// The number of rows of set_counts that differ from the results they count.
extern const std::string kDifferingSetCounts;

}  // namespace keelson::server
