// Stored results as typed data for the pages: the result record, the records it refers to
// (processor, board, operating system, card, libraries) and its figures, read in a few
// queries for any number of results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/result.h"
#include "server/storage/records.h"
#include "server/storage/storage.h"

namespace keelson::server {

struct StoredResult {
  Record record;
  ResultLinks links;
  results::Result result;                                    // source "Result <ID>"
  std::string cardName, processorName, operatingSystemName;  // as the list filters by them
  // Every text field of the record in stored order: the raw data.
  std::vector<std::pair<std::string, std::string>> fields;
  // Figures left out because their stored value is not a number, one message each.
  std::vector<std::string> problems;
};

// The results among those IDs, by ID: records of other types and IDs that name nothing are
// left out. Three queries at most for the records (fewer once the system records are known).
// `withFigures` false: the records and system descriptions only, for a list; no figures are
// read.
std::map<std::int32_t, StoredResult> loadResults(Storage& storage,
                                                 const std::vector<std::int32_t>& ids,
                                                 bool withFigures = true);

// Typed figures from stored fields; a figure whose value is not a number is left out and
// named in `problems`.
results::Result figuresFromFields(std::string source, results::Description description,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  std::vector<std::string>* problems = nullptr);

// A result's overall figure (results::overallFigure) from its stored fields, figures that are
// not numbers left out: what the results list shows, stored beside the result.
std::optional<double> overallFromFields(
    const std::vector<std::pair<std::string, std::string>>& fields);
// The same from a record's members, as a value to store: its exact text, or NULL for none.
SqlValue overallValue(const std::vector<Member>& members);

// Each result's stored overall figure beside the one its stored fields give, in steps of a few
// hundred results by ID on the connection (inside the caller's transaction, if any): for
// filling the figures in and for checking them.
void forEachOverall(
    SqlConnection& c,
    const std::function<void(std::int32_t id, const std::optional<std::string>& stored,
                             const std::optional<double>& computed)>& each);

// A record's first text field of that name; empty when it has none.
std::string fieldValue(const Record& record, std::string_view name);

// The record named by a reference member; 0 when the record has none.
std::int32_t referenceTarget(const Record& record, std::string_view name);

// The processor, motherboard, operating system and graphics card a result refers to.
ResultLinks resultLinks(const Record& result);

// The operating system as the pages name it: the system's name and the version,
// "Linux 6.1.0-13-amd64".
std::string operatingSystemLabel(const std::string& name, const std::string& version);

}  // namespace keelson::server
