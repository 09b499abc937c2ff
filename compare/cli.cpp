/*
 * Turns the command line into sides of result files, compares them and writes the report.
 * runCompare drives it: parseArguments checks the arguments without touching a file, then every
 * input is read, compared once, and that one Comparison feeds each export and the text table.
 * Problems become a message on the error stream and an exit code; bad usage or an unreadable input
 * stops the run before anything is compared, while a failed export does not keep the others from
 * being written.
 */
#include "compare/cli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "results/compare.h"
#include "results/html.h"
#include "results/reader.h"
#include "results/render.h"

namespace keelson::compare {

namespace {

using results::Comparison;
using results::Result;
using results::Side;

// Takes "5" and "5%" alike. The whole text has to be a number: "5x" stops short of the end, "%"
// alone leaves nothing, and "nan", "inf" and negative values are refused although from_chars can
// parse them.
std::optional<double> parsePercent(std::string text) {
  if (!text.empty() && text.back() == '%') text.pop_back();
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// Writes `text` to the file, or to `out` for "-"; returns an error message or empty.
std::string writeOutput(const std::string& name, const std::string& text, std::ostream& out) {
  if (name == "-") {
    out << text << std::flush;
    return out ? std::string() : "cannot write to standard output";
  }
  // Cleared so that an error left by some earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  if (file) file << text;
  // Closing flushes the buffer, so a write error that shows up only then, such as a full disk, is
  // still caught by the check below.
  if (file) file.close();
  if (!file) {
    const int err = errno;
    return "cannot write " + name + ": " + (err != 0 ? std::strerror(err) : "write error");
  }
  return {};
}

// Joins the labels of the sides: with sides "A" and "B" the title is "Keelson comparison: A vs B".
std::string title(const Comparison& comparison) {
  std::string text = "Keelson comparison:";
  for (std::size_t s = 0; s < comparison.sides.size(); ++s) {
    const Side& side = comparison.sides[s];
    text += (s == 0 ? " " : " vs ") + side.label;
  }
  return text;
}

}  // namespace

// The text repeats facts kept elsewhere: the options have to match the names parseArguments
// accepts, and the exit codes the kExit constants in compare/cli.h.
std::string helpText() {
  return R"(Usage: keelson-compare [options] FILE... [-- FILE... [-- FILE...]]

Compares Keelson result files (.ksnresult). Without "--" every file is a side of its own;
with "--" the files between separators make one side. A side's samples of a figure are
every sample of a repeated run's file (keelson --repeat) and the one figure of any other;
their median is compared and their range (min..max) is shown. Every figure of every group
is listed with its value on each side and the ratio of each side's median to the first's
(higher is better for every rate), then the geometric mean of the ratios per group and
overall with its 95% interval. A figure a side lacks is shown as missing.

A figure is marked "faster" or "slower" only with at least 5 samples on both sides, when a
two-sided Mann-Whitney U test gives p < 0.05 after Holm's correction over every figure
compared, and the change is more than the minimum change; each change is listed with its
95% interval (Hodges-Lehmann). With fewer samples a figure is marked "?": it cannot be
judged, and the summary says how many runs per side would judge it. Before the tables, the
changes are listed largest first, as in "B is 1.65 +- 0.04 times faster than A (1.61-1.69,
p = 0.008): FillRect 16 x 16": the factor give or take half its interval, then the interval.
A warning says where the sides were measured in different display modes. Tables wider than
100 columns are split into the values and the ratios.

Options:
  --min-change PCT   a change must exceed PCT percent to be marked (default 5), and
                     figures whose every change is smaller are hidden (the geometric
                     means still include them); without it nothing is hidden
  --only-changes     show only the figures marked faster or slower
  --html FILE        also write a self-contained HTML page with SVG charts
  --csv FILE         also write the table as CSV
  --json FILE        also write the table as JSON
                     FILE "-" is standard output, which then carries only that export
  -h, --help         show this help

Exit codes:
  0  the comparison was printed (and the exports written)
  2  bad usage (unknown option, missing value, an empty side, no file)
  3  a file cannot be read or is not a Keelson result; the message names the file and
     the line that does not fit
  4  an export cannot be written
)";
}

// Stops at the first bad argument and returns its message in `error`; the options are then only
// partly filled in. When an option is repeated, the last one wins.
Parsed parseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  // Starts with one group, so files ahead of any "--" have a place to go. "a b -- c" gives the
  // groups {a, b} and {c}.
  std::vector<std::vector<std::string>> groups(1);
  bool separated = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--") {
      separated = true;
      groups.emplace_back();
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg == "--only-changes") {
      o.onlyChanges = true;
      continue;
    }
    // A lone "-" is too short to be an option here and is taken as a file name.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string name = arg;
      std::optional<std::string> value;
      // Only long options are split, and at the first "=", so "--csv=a=b.csv" names the file
      // "a=b.csv".
      if (const std::size_t eq = arg.find('=');
          arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      if (name != "--min-change" && name != "--html" && name != "--csv" && name != "--json") {
        parsed.error = "unknown option " + arg;
        return parsed;
      }
      if (!value) {
        if (i + 1 >= args.size()) {
          parsed.error = name + " needs a value";
          return parsed;
        }
        // The next argument is taken whatever it looks like, which is how "--json -" works; it
        // also means that a "--" here is a value and not a separator.
        value = args[++i];
      }
      if (name == "--min-change") {
        const std::optional<double> pct = parsePercent(*value);
        if (!pct) {
          parsed.error = "--min-change needs a percentage of 0 or more, not \"" + *value + "\"";
          return parsed;
        }
        o.minChangePercent = *pct;
      } else if (value->empty()) {
        parsed.error = name + " needs a file name (or - for standard output)";
        return parsed;
      } else {
        (name == "--html" ? o.html : name == "--csv" ? o.csv : o.json) = *value;
      }
      continue;
    }
    groups.back().push_back(arg);
  }
  // Checked after the loop, so a bad option is reported even next to --help, but before the checks
  // on the files, so --help needs none.
  if (o.help) return parsed;

  // With a separator every group has to hold a file, so a leading, trailing or doubled "--" is an
  // error. Without one, "a b c" becomes three sides of one file each.
  if (separated) {
    for (std::size_t s = 0; s < groups.size(); ++s) {
      if (groups[s].empty()) {
        parsed.error = "side " + results::sideLabel(s) + " has no file (check the \"--\")";
        return parsed;
      }
    }
    o.sides = groups;
  } else {
    for (const std::string& file : groups[0]) o.sides.push_back({file});
  }
  if (o.sides.empty()) {
    parsed.error = "no result file given";
    return parsed;
  }
  // Two exports on standard output would run into each other, and neither could be parsed.
  int toStdout = 0;
  for (const std::string* target : {&o.html, &o.csv, &o.json}) {
    if (*target == "-") ++toStdout;
  }
  if (toStdout > 1) {
    parsed.error = "only one of --html, --csv and --json can write to standard output";
  }
  return parsed;
}

int runCompare(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // The program name is skipped; with an argc of 0 there is none, and the range stays empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Parsed parsed = parseArguments(args);
  if (!parsed.error.empty()) {
    err << "keelson-compare: " << parsed.error << "\n"
        << "Try keelson-compare --help.\n";
    return kExitUsage;
  }
  const Options& o = parsed.options;
  if (o.help) {
    out << helpText();
    return kExitOk;
  }

  // Every file is read, so that one run names every file that is not a result.
  std::vector<Side> sides;
  bool bad = false;
  for (std::size_t s = 0; s < o.sides.size(); ++s) {
    Side side;
    side.label = results::sideLabel(s);
    for (const std::string& file : o.sides[s]) {
      try {
        side.results.push_back(results::readResultFile(file));
      } catch (const results::ReadError& e) {
        err << "keelson-compare: " << e.what() << "\n";
        bad = true;
      }
    }
    sides.push_back(std::move(side));
  }
  // Comparing without the files that failed would give medians over fewer samples than the user
  // asked for.
  if (bad) return kExitBadInput;

  results::ComparisonOptions options;
  options.minChangePercent = o.minChangePercent;
  // Without --min-change, or with 0, nothing is hidden and the threshold for marking a change
  // keeps the default of ComparisonOptions. "--min-change 2" sets both to 2.
  if (o.minChangePercent > 0) options.judgeChangePercent = o.minChangePercent;
  const Comparison comparison = results::compare(std::move(sides), options);

  int code = kExitOk;
  // `render` is called only when the export was asked for. A failure is noted in `code` and the
  // run goes on, so the remaining outputs are still written before kExitOutput is returned.
  const auto write = [&](const std::string& target, auto render) {
    if (target.empty()) return;
    const std::string problem = writeOutput(target, render(), out);
    if (!problem.empty()) {
      err << "keelson-compare: " << problem << "\n";
      code = kExitOutput;
    }
  };
  write(o.html, [&] {
    // The heading goes in twice: as plain text for the document's title argument and escaped
    // within the h1 markup built here.
    const std::string heading = title(comparison);
    return results::htmlDocument(heading, "<h1>" + results::htmlEscape(heading) + "</h1>\n" +
                                              results::htmlComparison(comparison));
  });
  write(o.csv, [&] { return results::renderCsv(comparison); });
  write(o.json, [&] { return results::renderJson(comparison); });
  // The table would corrupt an export that goes to standard output, so it is left out then.
  // onlyChanges affects this table alone; the exports do not receive it.
  if (o.html != "-" && o.csv != "-" && o.json != "-") {
    results::TextOptions text;
    text.onlyChanges = o.onlyChanges;
    out << results::renderText(comparison, text) << std::flush;
  }
  return code;
}

}  // namespace keelson::compare
