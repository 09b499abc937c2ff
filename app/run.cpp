/*
 * Carries the program from its command line to its exit code. runProgram reads settings and
 * options, builds the client, the result collections and the paired output, opens the facilities
 * and then calls runBenchmarks and publish in turn. These two share a Run, which mostly refers to
 * objects that runProgram owns. Measured figures go into the client's result while the report text
 * gathers in the transcript, and publish saves and uploads them only once the display is closed.
 * Failures along the way are thrown and become a message and an exit code in runProgram.
 */
#include "app/run.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/facilities.h"
#include "app/options.h"
#include "app/plan.h"
#include "app/progress.h"
#include "app/prompts.h"
#include "app/repeat.h"
#include "app/save.h"
#include "app/settings.h"
#include "app/upload.h"
#include "bench/catalogue.h"
#include "bench/copy_routines.h"
#include "bench/copy_tests.h"
#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/test_display.h"
#include "client/benchmark_client.h"
#include "client/server_text.h"
#include "console/interrupt.h"
#include "console/status_line.h"
#include "display/registry.h"
#include "format/records.h"
#include "format/report.h"
#include "model/bc_object.h"
#include "model/text_error.h"
#include "report/version.h"
#include "sysinfo/sysinfo.h"
#include "system/machine_state.h"
#include "system/process.h"

namespace keelson {

namespace {

// Restores the task priority however the test phase ends.
class PriorityBoost {
 public:
  PriorityBoost() : saved_(platform::raisePriority()) {}
  ~PriorityBoost() { restore(); }
  // Not copyable, because a copy would restore the saved priority a second time.
  PriorityBoost(const PriorityBoost&) = delete;
  PriorityBoost& operator=(const PriorityBoost&) = delete;
  // Runs twice in a normal run: once when the tests end and again from the destructor. Clearing
  // `changed` records that the first call has already put the priority back.
  void restore() {
    platform::restorePriority(saved_);
    saved_.changed = false;
  }

 private:
  platform::SavedPriority saved_;
};

// The references point to locals of runProgram, so a Run must not outlive that call. The options
// are a copy, which publish changes when a question has been answered.
struct Run {
  std::string programName;
  Settings settings;
  Facilities& facilities;
  OutputPair& out;
  std::ostringstream& transcript;
  BenchmarkClient& client;
  BCObjectCollection& libraries;
  BCObjectCollection& driverLibraries;
  RunOptions options;
  Prompts prompts;
};

void printBanner(OutputPair& out) {
  out << format::kDashes << "\n";
  out << kProgramTitle << "\r\n";
  out << format::kTagLine;
  out.endLine();
  out << format::kDashes << "\n";
  out << "\n";
}

// What the default result file name is made of.
struct RunSummary {
  std::string boardName;
  std::string modeName;  // "1920x1080x32"
};

// Shows the run's elapsed and remaining time on the status line while it lives.
class StatusProgress {
 public:
  StatusProgress(platform::StatusLine& line, std::vector<PlannedTest> weights,
                 std::chrono::duration<double> window, int passes)
      : line_(line), progress_(std::move(weights), window, std::chrono::steady_clock::now, passes) {
    // The callback holds this object's address, which is why the class cannot be copied and why
    // the destructor must take the callback off the line again.
    line_.setSuffix([this](const char* title) { return progress_.suffixFor(title); });
  }
  ~StatusProgress() { line_.setSuffix({}); }
  StatusProgress(const StatusProgress&) = delete;
  StatusProgress& operator=(const StatusProgress&) = delete;

 private:
  platform::StatusLine& line_;
  RunProgress progress_;
};

// From the description of the machine to the closing dashes line; returns what the result
// file's default name is made of.
RunSummary runBenchmarks(Run& run) {
  // The order matters: questions come before the display opens, the priority is raised only after
  // them, and the tests start once the buffer is ready. If anything throws, the locals are
  // released in reverse order: buffer, priority, progress, then display.
  platform::Display& display = run.facilities.display();
  OutputPair& out = run.out;

  const MachineDescription machine = describeMachine();
  recordMachine(machine, run.client, run.libraries);
  printMachine(machine, out);

  // Answering "Cancel" throws, so the program ends with the fatal exit code and nothing is saved
  // or uploaded. With yesToAll the question is not asked.
  if (!run.options.yesToAll &&
      !run.prompts.askYesNo(
          run.programName,
          "For maximum accuracy, it is recommended that you close all other programs "
          "before continuing with the benchmarking.",
          "Continue", "Cancel")) {
    throw TextError("User cancelled. Exiting.");
  }

  // The default mode is taken unasked only if questions are turned off and no mode is set; a mode
  // from the settings is handed to the chooser instead.
  const bool takeDefault = run.options.yesToAll && !run.settings.screenMode;
  const ScreenModeChoice choice =
      run.prompts.chooseScreenMode(display, run.settings.screenMode, takeDefault);
  // Empty if the chosen id is not among the display's modes. The opening line is then still
  // printed with an unknown monitor name before the error is thrown.
  const std::optional<platform::ScreenMode> mode =
      platform::findModeById(display.modes(), choice.modeId);
  // Width and height come from the mode but the depth from the choice: 1920, 1080 and 32 give
  // "1920x1080x32".
  const std::string modeName = mode ? std::to_string(mode->width) + "x" +
                                          std::to_string(mode->height) + "x" +
                                          std::to_string(choice.depth)
                                    : std::string();
  // Written to std::cout and not to `out`, so this notice stays out of the transcript and thus out
  // of the saved report.
  if (takeDefault && mode) {
    std::cout << "KEELSON_SCREENMODE is not set: using the display's default mode, " << modeName
              << "." << '\n'
              << std::flush;
  }
  out << format::kOpeningScreen << (mode ? mode->monitorName : std::string(format::kUnknown));
  out.endLine();
  out.endLine();
  if (!mode) throw TextError("ERROR: Could not get the display dimensions\n");

  auto testDisplay = std::make_shared<TestDisplay>(display, choice.modeId, mode->width,
                                                   mode->height, choice.depth);
  // Both pointers are taken from testDisplay and must not be used after it is reset below.
  platform::Screen* screen = testDisplay->screen;
  platform::Window* window = testDisplay->window;
  // The tests are planned on the window's actual size, not on the size of the mode.
  const auto windowW = static_cast<int32_t>(windowWidth(window));
  const auto windowH = static_cast<int32_t>(windowHeight(window));

  const BoardDescription board = describeBoard(display.board(choice.modeId), *mode);
  recordBoard(board, run.client, run.driverLibraries);
  printBoard(board, out);

  const TestPlan plan = planTests(windowW, windowH, run.options.testGroups);
  // A repeated run makes its passes (auto: at least its first ones).
  const RepeatPlan& repeat = run.options.repeat;
  // The minimum window is divided by 1e6 to get seconds, so a setting of 500000 counts as 0.5 s
  // per test.
  const StatusProgress progress(
      run.facilities.statusLine(), plannedTestWeights(run.options.testGroups, plan),
      std::chrono::duration<double>(static_cast<double>(run.settings.minimumWindow) / 1e6),
      repeat.automatic ? kAutoFirstPasses : repeat.passes);

  PriorityBoost priority;
  // The buffer is planned from the bitmap's attributes, not from a lock: a display that
  // cannot lock its screen still runs every test but the copy tests.
  const uint32_t bytesPerRow =
      display.bitMapAttr(window->rastPort.bitMap, platform::BitMapAttr::BytesPerRow);
  const CopyBufferPlan copyPlan = planCopyBuffer(bytesPerRow, static_cast<uint32_t>(windowH));
  // A planned size of 0 leaves the handle empty and ends in the same error as a failed allocation.
  // The deleter keeps the display's address, so the buffer has to go before the display does.
  platform::TransferBufferHandle buffer(
      copyPlan.transferSize > 0 ? display.allocTransferBuffer(copyPlan.transferSize) : nullptr,
      platform::TransferBufferDeleter{&display});
  if (!buffer) throw TextError("Could not allocate memory. Exiting.");
  // Written once, so that no test is the first to touch its pages.
  std::memset(buffer.get(), 0, copyPlan.transferSize);

  // The client is the sink here, so fields stored by the tests land directly in the result that
  // may be uploaded.
  TestContext context{screen, window, out, run.client};
  context.minimumWindow = run.settings.minimumWindow;
  // What makes the figures noisy is said before the first test, on standard error only: a
  // default run's report and file keep their shape.
  const platform::MachineState machineState = platform::machineState();
  for (const std::string& warning : platform::noiseWarnings(machineState)) {
    std::cerr << warning << '\n' << std::flush;
  }
  if (run.options.repeat.repeated()) {
    context.testCount = plan.testCount;
    const SeriesInputs inputs =
        seriesInputs(context, run.options.testGroups, plan, copyPlan, bytesPerRow, buffer.get());
    // Seeded from the system's random source, so the order of the tests differs from run to run.
    std::mt19937 order{std::random_device{}()};
    runRepeatedSeries(context, inputs, run.options.repeat, order,
                      platform::describeMachineState(machineState));
  } else {
    runTestGroups(context, run.options.testGroups, plan, copyPlan, bytesPerRow, buffer.get());
  }

  // The priority goes back as soon as measuring is over, then the buffer and the display are
  // released, so that the questions in publish are asked with normal priority and the test screen
  // gone.
  priority.restore();
  buffer.reset();
  testDisplay.reset();
  out << format::kDashes << "\n";
  return {boardName(board), modeName};
}

// Saving, then uploading, then showing the result page; the run's exit code. The file is
// written before the upload starts, so a failed or interrupted upload never loses the run;
// a successful upload then adds its "Result URL: " line to the file, as to the report.
int publish(Run& run, const RunSummary& summary) {
  OutputPair& out = run.out;
  RunOptions& options = run.options;

  // Stays false for a partial set of tests even if an upload was requested on the command line.
  // Such a run therefore cannot end with the upload-failed exit code either.
  bool uploadWanted = false;
  if (options.testGroups != AllTests) {
    out << format::kPartialSet;
    out.endLine();
  } else {
    if (options.uploadChoice == Choice::Ask) {
      // yesToAll is checked first, so the question is skipped when it is set.
      const bool yes =
          options.yesToAll ||
          run.prompts.askYesNo(run.programName, "Upload the results to the " + run.programName +
                                                    " server (recommended)?");
      options.uploadChoice = yes ? Choice::Yes : Choice::No;
    }
    uploadWanted = options.uploadChoice == Choice::Yes;
  }

  // Kept apart from `save`: a failed save is fatal only if saving was requested outright, not if
  // it came from the question or from yesToAll.
  const bool saveAskedFor = options.saveChoice == Choice::Yes;
  bool save = saveAskedFor;
  if (options.saveChoice == Choice::Ask) {
    save = options.yesToAll || run.prompts.askYesNo(run.programName, "Save the results to disk?");
  }
  SaveOutcome saved;
  std::string savedTranscript;
  if (save) {
    // Kept after saving, because its length marks where the file's text ends when lines are added
    // after the upload.
    savedTranscript = intactReportCopy(run.transcript);
    saved = saveResults(options, savedTranscript,
                        defaultResultFileName(summary.boardName, summary.modeName), run.prompts);
  }
  // Set before the upload starts, so that an interrupt during it tells the user truthfully whether
  // the results are on disk.
  platform::setInterruptNotice(saved.saved
                                   ? "Interrupted. The results are saved in " + saved.name
                                   : std::string("Interrupted. The results were not saved."));

  bool uploaded = false;
  std::string resultURL;
  if (uploadWanted) {
    ServerSession session{run.client, run.programName, run.settings.downloadsURL, run.prompts};
    session.limits.attempts = static_cast<int>(run.settings.uploadAttempts);
    session.limits.timeLimit = std::chrono::seconds(run.settings.uploadTimeLimitSeconds);
    uploaded = uploadResult(session, options.yesToAll, out, resultURL);
    if (!uploaded) {
      std::cout << "The results were not uploaded." << '\n' << std::flush;
    } else if (saved.saved) {
      // The transcript only grows, so what follows the saved length is new: with 4000 characters
      // saved and 4080 now, the last 80 are added. This relies on the first copy being the
      // beginning of the second; if the second were shorter, substr would throw.
      const std::string transcript = intactReportCopy(run.transcript);
      addToResultFile(saved.name, savedTranscript, transcript.substr(savedTranscript.size()));
    }
  }

  if (uploaded) {
    std::cout << "Opening the submitted results... " << std::flush;
    // A browser that does not open only changes the message, since the upload itself has
    // succeeded; the exit code stays the same.
    if (openUrl(resultURL)) {
      std::cout << "Done." << '\n' << std::flush;
    } else {
      std::cout << '\n'
                << "ERROR: Could not open a web-browser. The result is at " << resultURL << '\n'
                << std::flush;
    }
  }

  // If both a requested save and the upload fail, the save's exit code wins because it is tested
  // first.
  if (saveAskedFor && !saved.saved) return kExitFatal;
  if (uploadWanted && !uploaded) return kExitUploadFailed;
  return kExitOk;
}

// The name the questions show: the last part of the path the program was started by.
std::string programNameOf(const char* invocation) {
  // "/usr/bin/keelson" gives "keelson". A null invocation, or a path ending in a slash, gives an
  // empty name and so the fallback.
  const std::string name =
      invocation != nullptr ? std::filesystem::path(invocation).filename().string() : "";
  return name.empty() ? std::string("keelson") : name;
}

// Prints to std::cout only, not to the transcript, and returns the exit code so that callers can
// write `return fatal(...)`.
int fatal(const std::string& message) {
  std::cout << message << '\n' << std::flush;
  return kExitFatal;
}

}  // namespace

void runTestGroups(TestContext& context, uint32_t groups, const TestPlan& plan,
                   const CopyBufferPlan& copyPlan, uint32_t bytesPerRow, uint8_t* buffer) {
  // The total has to be set before the walk, since the tests run during it and are given this
  // context.
  context.testCount = plan.testCount;
  const SeriesInputs inputs = seriesInputs(context, groups, plan, copyPlan, bytesPerRow, buffer);
  // Numbers start at 1 and rise in catalogue order, as each test runs at the moment the walk
  // reaches its place.
  int32_t testNumber = 1;
  walkSeries(context, inputs,
             [&](const RunTest& test) { runOneTest(test, context, inputs, testNumber++); });
}

MachineDescription describeMachine() {
  MachineDescription machine = probeMachine();
  // The probe's list is extended with the versions of the drawing and transfer libraries, so
  // recordMachine and printMachine see them as well.
  machine.libraries.push_back(
      describeLibrary("libpixman-1", "Pixman", platform::drawingLibraryVersion()));
  machine.libraries.push_back(describeLibrary("libcurl", "Libcurl", transferLibraryVersion()));
  return machine;
}

int runProgram(int argc, const char* const* argv) {
  // argc can be 0, in which case argv[0] must not be taken as a name.
  const std::string programName = programNameOf(argc > 0 ? argv[0] : nullptr);
  // Neither reading the settings nor the command line prints anything: the banner comes
  // first, the help never looks at the settings, and what is wrong with them is said after
  // the banner, before the run or the connection test starts.
  const Settings settings = readSettings();
  const ParseResult parsed = parseCommandLine(argc, argv);

  // Declared in the reverse of their release order: the collections go first, then the
  // client (and the result it owns), then the transcript, and the facilities last.
  Facilities facilities;
  std::ostringstream transcript;
  OutputPair out(std::cout, transcript);
  std::unique_ptr<BenchmarkClient> client;
  std::shared_ptr<BCObjectCollection> libraries;
  std::shared_ptr<BCObjectCollection> driverLibraries;

  try {
    client = std::make_unique<BenchmarkClient>(kResultTypeName, settings.apiBaseURL, kClientName,
                                               settings.clientKey, settings.resultPageBase,
                                               kUserAgent, platform::programDirectory());
    libraries = std::make_shared<BCObjectCollection>(format::kLibrariesCollection,
                                                     format::kLibraryVersionType);
    driverLibraries = std::make_shared<BCObjectCollection>(format::kDriverLibrariesCollection,
                                                           format::kLibraryVersionType);
    // The client and these locals share ownership of the collections. Run gets plain references to
    // them, valid while the locals live.
    client->addResultCollection(libraries);
    client->addResultCollection(driverLibraries);

    printBanner(out);

    switch (parsed.outcome) {
      case ParseOutcome::ShowHelp:
        printHelp();
        return kExitOk;
      case ParseOutcome::BadOption:
        std::cout << "ERROR: Unrecognised command line option. " << parsed.badOption << '\n'
                  << std::flush << '\n'
                  << std::flush;
        printHelp();
        return kExitBadOption;
      case ParseOutcome::TestConnection:
      case ParseOutcome::RunBenchmark:
        break;
    }

    if (!settings.problems.empty()) {
      // All the problems are joined with newlines and reported together, so the user can correct
      // them in one go.
      std::string message;
      for (const std::string& problem : settings.problems) {
        message += (message.empty() ? "" : "\n") + problem;
      }
      return fatal(message);
    }
    // The deadline and the certificate file are applied before the first request can be made by
    // the connection test or the upload.
    if (settings.requestDeadlineMilliseconds) {
      client->setRequestDeadline(*settings.requestDeadlineMilliseconds);
    }
    if (!settings.caFile.empty()) {
      // An empty reason means that the file was accepted. The path is escaped in the message so
      // that control characters in it do not reach the terminal.
      const std::string reason = client->addCertificateAuthorities(settings.caFile);
      if (!reason.empty()) {
        return fatal("ERROR: KEELSON_CA_FILE names \"" + escapeControlCharacters(settings.caFile) +
                     "\", which cannot be used: " + reason + ".");
      }
    }

    // Done before the facilities open, so that quiet mode holds from the start.
    if (parsed.options.quiet) facilities.statusLine().disable();
    platform::installInterruptHandlers();
    if (!facilities.open(settings.displayName, std::cout)) {
      return fatal("Could not open the required libraries. Exiting.");
    }

    if (parsed.options.verbose) client->enableVerbose(parsed.options.debugLevel);
    // The connection test ends here: it builds no Run, measures nothing and saves nothing.
    if (parsed.outcome == ParseOutcome::TestConnection) {
      ServerSession session{*client, programName, settings.downloadsURL, terminalPrompts()};
      return runConnectionTest(session);
    }

    // Filled by position, so the values must follow the order of the members of Run; the two
    // collections have the same type and could be swapped unnoticed.
    Run run{programName,    settings,         facilities, out,
            transcript,     *client,          *libraries, *driverLibraries,
            parsed.options, terminalPrompts()};
    const RunSummary summary = runBenchmarks(run);
    return publish(run, summary);
  } catch (const TextError& e) {
    return fatal(e.what());
  } catch (const BCException& e) {
    return fatal(e.getMessage());
  } catch (const std::bad_alloc&) {
    return fatal("ERROR: Out of memory.");
  } catch (const std::exception& e) {
    return fatal(std::string("ERROR: ") + e.what());
  }

  return kExitOk;
}

}  // namespace keelson
