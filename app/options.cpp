/*
 * Turns the command line into a ParseResult in one left-to-right pass, and prints the help text.
 * Each recognised option changes fields of the RunOptions inside the result, so of two options
 * that set the same choice, such as -u and -nu, the later one counts. Help and a bad option return
 * at once, while the connection test only marks the outcome and lets the loop go on. Two helpers
 * read the numbers: the debug level leniently, the repeat count strictly.
 */
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <limits>
#include <string_view>

namespace keelson {

namespace {

// A comma ends a help line; neighbouring literals without one are joined into a single line. The
// limits quoted in the text, such as 2 to 99 passes, are typed by hand and must be changed
// together with kFewestPasses and kMostPasses.
constexpr const char* kHelpLines[] = {
    "Command line options: ",
    " ?, -h, --help - Print this help information",
    " -v - Verbose output to screen (useful for debugging)",
    " -d [n] - Set the debug level to the value given by the integer [n] (4: libcurl's "
    "messages, 7: every header and body, credentials masked)",
    " -nm, --nocopytests - Do not perform the copy to/from VRAM tests. NOTE: Won't be able to "
    "submit the result to the results server with this option",
    " -nf, --nofilltests - Do not perform the fill rect tests. NOTE: Won't be able to submit "
    "the result to the results server with this option",
    " -nb, --noblittests - Do not perform the blit rect tests. NOTE: Won't be able to submit "
    "the result to the results server with this option",
    " -nc, --nocompositingtests - Do not perform the compositing tests. NOTE: Won't be able to "
    "submit the result to the results server with this option",
    " -nr, --norandomtests - Do not perform the random tests. NOTE: Won't be able to submit "
    "the result to the results server with this option",
    " -u, --upload - Automatically upload the results to the server. NOTE: Will be ignored if "
    "any of the tests are disabled",
    " -nu, --noupload - Disable uploading results to the server",
    "      If neither --upload nor --noupload is set, then it will ask the user whether or not "
    "to upload",
    " -s <filename>, --save <filename> - Saves the results to the given filename",
    " -sd, --savedefault - Automatically saves to the default filename which is in the "
    "following format: ",
    "        <board>__<mode>__<date>_<time>.ksnresult",
    " -ns, --nosave - Do not save the results to disk.",
    "     If --save, --savedefault and --nosave are all not used, then the user will be asked "
    "whether or not the result should be saved to the default filename",
    " -q, --quiet - Do not show the status line (the running test, the time taken and the "
    "time left) on the terminal",
    "  -tc, --testconnection - Only test the connection to the results server (exit code 0 or "
    "10): no tests are performed, and of the other options only -v and -d matter",
    "  -y, --yestoall - No prompts are shown, with the program behaving as if yes were clicked "
    "for all prompts: the display's default mode is used unless KEELSON_SCREENMODE names one, "
    "an existing save file is never overwritten (the results go to a free name beside it, "
    "NAME-1.ksnresult, ...), and certificate verification is never switched off",
    " -r <n>, --repeat <n|auto> - Run the whole series of tests n times (2 to 99), each pass in a "
    "freshly shuffled order, and report and save every figure's median, with every sample and "
    "its spread after the last group; auto runs 5 passes and more while any figure spreads over "
    "2.5 %, at most 20. Each pass takes as long as a whole run (60-110 s at 1920x1080 on X11)",
    " Exit codes: 0 done, 10 an unrecognised option or a failed connection test, 20 a fatal "
    "error or a save asked for with -s or -sd that did not happen, 30 an upload asked for "
    "that did not succeed",
    " Settings (environment variables, see the README): KEELSON_SCREENMODE, KEELSON_DISPLAY, "
    "KEELSON_API_URL, KEELSON_RESULT_PAGE_URL, KEELSON_DOWNLOADS_URL, KEELSON_CLIENT_KEY, "
    "KEELSON_REQUEST_DEADLINE_MS, KEELSON_UPLOAD_ATTEMPTS, KEELSON_UPLOAD_TIME_LIMIT_S, "
    "KEELSON_MIN_TIME_MS, KEELSON_CA_FILE",
};

// The number at the start of `text` as atoi reads it (leading white space, a sign, digits;
// anything after them is ignored, and text without digits is 0), but clamped to the range
// of int instead of overflowing.
int debugLevelFrom(std::string_view text) {
  // The character is taken as unsigned because isspace is undefined for negative char values.
  const auto start = std::find_if_not(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isspace(c) != 0; });
  // Text of nothing but white space becomes empty here, which the digit check below turns into 0.
  text.remove_prefix(static_cast<std::size_t>(start - text.begin()));
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // from_chars accepts a minus sign of its own, so this check is what makes "--5" give 0: one sign
  // is stripped and "-5" does not start with a digit.
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) == 0) return 0;
  long long magnitude = 0;
  // Reading stops at the first character that is not a digit, so "7x" gives 7.
  const std::from_chars_result parsed =
      std::from_chars(text.data(), text.data() + text.size(), magnitude);
  constexpr long long kLowest = std::numeric_limits<int>::min();
  constexpr long long kHighest = std::numeric_limits<int>::max();
  // On overflow from_chars leaves magnitude at 0, so the limit has to be picked from the sign
  // alone.
  if (parsed.ec == std::errc::result_out_of_range) {
    return static_cast<int>(negative ? kLowest : kHighest);
  }
  // The magnitude is never negative, so negating it cannot overflow. For example "-3000000000"
  // fits long long and is then clamped to -2147483648.
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp(value, kLowest, kHighest));
}

// "auto", or a whole number of passes from kFewestPasses to kMostPasses.
bool readRepeat(std::string_view text, RepeatPlan& plan) {
  if (text == "auto") {
    // The pass count keeps its earlier value; repeated() is true through the automatic flag alone.
    plan.automatic = true;
    return true;
  }
  int passes = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), passes);
  // The whole text must be the number: "5x" stops early and is refused, as are "1" and "100" for
  // their range. The plan is written only after this check, so a refused value leaves it
  // unchanged.
  if (ec != std::errc() || stop != text.data() + text.size() || passes < kFewestPasses ||
      passes > kMostPasses) {
    return false;
  }
  // Clearing the flag lets a later count replace an earlier "auto": "-r auto -r 5" ends as five
  // fixed passes.
  plan.automatic = false;
  plan.passes = passes;
  return true;
}

}  // namespace

ParseResult parseCommandLine(int argc, const char* const* argv) {
  ParseResult result;
  RunOptions& options = result.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasNext = i + 1 < argc;
    // Help replaces an outcome set earlier, so "-tc -h" shows the help.
    if (arg == "?" || arg == "-h" || arg == "--help") {
      result.outcome = ParseOutcome::ShowHelp;
      return result;
    } else if (arg == "-v") {
      options.verbose = true;
      // Only a negative level is replaced, so "-d 7 -v" keeps 7, and "-v -d 4" ends at 4 because
      // -d overwrites the 2.
      if (options.debugLevel < 0) options.debugLevel = 2;
    } else if (arg == "-d") {
      options.verbose = true;
      // The next argument is consumed whatever it looks like: "-d -nf" sets level 0 and leaves the
      // fill tests enabled. As the last argument, -d turns verbose on and leaves the level as it
      // was.
      if (hasNext) options.debugLevel = debugLevelFrom(argv[++i]);
    } else if (arg == "-nm" || arg == "--nocopytests") {
      // The group options only clear bits of the initial AllTests, so their order and repetition
      // make no difference.
      options.testGroups &= ~static_cast<uint32_t>(CopyTests);
    } else if (arg == "-nf" || arg == "--nofilltests") {
      options.testGroups &= ~static_cast<uint32_t>(FillTests);
    } else if (arg == "-nb" || arg == "--noblittests") {
      options.testGroups &= ~static_cast<uint32_t>(BlitTests);
    } else if (arg == "-nc" || arg == "--nocompositingtests") {
      options.testGroups &= ~static_cast<uint32_t>(CompositingTests);
    } else if (arg == "-nr" || arg == "--norandomtests") {
      options.testGroups &= ~static_cast<uint32_t>(RandomTests);
    } else if (arg == "-u" || arg == "--upload") {
      options.uploadChoice = Choice::Yes;
    } else if (arg == "-nu" || arg == "--noupload") {
      options.uploadChoice = Choice::No;
    } else if (arg == "-sd" || arg == "--savedefault") {
      // Drops a name given by an earlier -s, since saveChoice Yes with an empty name is how the
      // default file name is asked for.
      options.saveFileName.clear();
      options.saveChoice = Choice::Yes;
    } else if (arg == "-s" || arg == "--save") {
      options.saveChoice = Choice::Yes;
      // Without a following argument the name is left as it was, so a lone trailing -s gives the
      // same options as -sd.
      if (hasNext) options.saveFileName = argv[++i];
    } else if (arg == "-ns" || arg == "--nosave") {
      options.saveChoice = Choice::No;
    } else if (arg == "-tc" || arg == "--testconnection") {
      // The options after it are read too: -v and -d change what the test shows.
      result.outcome = ParseOutcome::TestConnection;
    } else if (arg == "-y" || arg == "--yestoall") {
      options.yesToAll = true;
    } else if (arg == "-r" || arg == "--repeat") {
      // The value is looked at without moving the index, so that the failure branch can still
      // quote it; the index advances only once the value is accepted.
      if (!hasNext || !readRepeat(argv[i + 1], options.repeat)) {
        result.outcome = ParseOutcome::BadOption;
        // The report carries option and value, as in "-r 100", or just "-r" when nothing follows
        // it.
        result.badOption = std::string(arg) + (hasNext ? std::string(" ") + argv[i + 1] : "");
        return result;
      }
      ++i;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else {
      result.outcome = ParseOutcome::BadOption;
      result.badOption = std::string(arg);
      return result;
    }
  }
  // The outcome here is RunBenchmark, its initial value, unless -tc was seen.
  return result;
}

void printHelp() {
  for (const char* line : kHelpLines) std::cout << line << '\n' << std::flush;
}

}  // namespace keelson
