/*
 * Walks the report's layout of the enabled test groups and runs the tests at the places the walk
 * gives them, once or over several passes. walkSeries writes titles, headers and empty lines and
 * hands each test to a callback, so the callback decides whether to run it, list it or print a
 * median. A repeated run uses that walk twice: first into a discarded output to list the tests,
 * then on the real output after the passes are done. In between, samplePass runs the tests in
 * shuffled order and gathers figures in a Samples record per test. The second walk matches records
 * to places by position alone, so both walks must visit the same tests in the same order.
 */
#include "app/repeat.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <sstream>

#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "format/report.h"
#include "format/tests.h"
#include "model/result_sink.h"
#include "report/output.h"
#include "results/statistics.h"

namespace keelson {

namespace {

// Kinds other than WritePixels get the read label, so this is meant for the two pixel kinds only.
std::string pixelLabel(RunTest::Kind kind) {
  return std::string(kind == RunTest::Kind::WritePixels ? format::kWritePixelArray
                                                        : format::kReadPixelArray) +
         ": ";
}
const char* pixelField(RunTest::Kind kind) {
  return kind == RunTest::Kind::WritePixels ? format::kWritePixelArrayField
                                            : format::kReadPixelArrayField;
}

// The samples of one test's figure over the passes.
struct Samples {
  RunTest test;
  std::string key;
  // Grows in step with rates: samplePass appends to both or to neither.
  std::vector<double> seconds;
  std::vector<double> rates;  // MiB/s, or MPixel/s of the drawing tests: the block's figure
  std::vector<double> ops;    // Ops/s of the drawing tests
  std::string message;        // what the first pass printed instead of a figure
  bool messageKept = false;
  // Worked out afresh from rates at each call. Callers check first that rates is not empty.
  double spread() const { return results::spreadPercent(rates); }
};

// Returns the first field of that name, or nothing if the test stored none, which samplePass then
// treats as a pass without a figure. std::stod throws if the field's text does not start with a
// number.
std::optional<double> fieldValue(const BCObject& result, const std::string& name) {
  for (int i = 0; i < result.getNumFields(); ++i) {
    const auto field = result.getField(i);
    if (field->getName() == name) return std::stod(field->getValue());
  }
  return std::nullopt;
}

// A figure as stored: what valueToString keeps, so that the samples are those the block shows.
double stored(double value) {
  // The other tests' figures are read back from field text by fieldValue; this takes a copy test's
  // figure through the same text form, so both kinds of sample have the same precision.
  return std::stod(valueToString(value));
}

// One pass's run of one test, its line and fields kept here.
void samplePass(Samples& samples, const TestContext& base, const SeriesInputs& inputs,
                int32_t number) {
  // Output and fields go to objects local to this pass, so neither the report nor the run's real
  // results see the single samples.
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  ResultObjectSink sink;
  TestContext context{base.screen, base.window, out, sink, base.testCount, base.clock};
  context.minimumWindow = base.minimumWindow;
  // A negative value marks that no window has been timed. If it is still negative after the test,
  // the pass is not counted as a sample below.
  context.windowSeconds = -1;
  context.copyStrategy = base.copyStrategy;
  const RunTest& test = samples.test;
  std::optional<double> rate;
  std::optional<double> ops;
  switch (test.kind) {
    case RunTest::Kind::Copy: {
      CopyTestInputs copy = inputs.copy;
      copy.testNumber = number;
      // Called directly instead of through runOneTest because a copy test may have no resultField;
      // its figure could then not be found in the sink.
      if (const auto value = runCopyTest(*test.copy, test.direction, context, copy)) {
        rate = stored(*value);
      }
      break;
    }
    case RunTest::Kind::CopyWithoutLock:
      runOneTest(test, context, inputs, number);  // its block's line says why: no figure
      break;
    case RunTest::Kind::WritePixels:
    case RunTest::Kind::ReadPixels:
      runOneTest(test, context, inputs, number);
      rate = fieldValue(sink.result(), pixelField(test.kind));
      break;
    // The test stores its figures under names built from its prefix and its edge lengths, so the
    // same names are built here to read them back.
    case RunTest::Kind::Size: {
      runOneTest(test, context, inputs, number);
      const std::string prefix = test.size->fieldPrefix;
      rate = fieldValue(sink.result(),
                        sizeFieldName(prefix, test.edge, test.edge, format::kMPixelSuffix));
      ops = fieldValue(sink.result(),
                       sizeFieldName(prefix, test.edge, test.edge, format::kOpsSuffix));
      break;
    }
    case RunTest::Kind::Random:
      runOneTest(test, context, inputs, number);
      rate = fieldValue(sink.result(), format::kRandomRateField);
      ops = fieldValue(sink.result(), format::kRandomOpsField);
      break;
  }
  // A pass without a figure adds nothing, so rates can be shorter than the number of passes: if
  // one of 5 passes fails, the median and the spread are taken over 4 samples. Only the first such
  // pass has its text kept.
  if (rate && context.windowSeconds >= 0) {
    samples.rates.push_back(*rate);
    samples.seconds.push_back(context.windowSeconds);
    if (ops) samples.ops.push_back(*ops);
  } else if (!samples.messageKept) {
    samples.message = console.str();
    samples.messageKept = true;
  }
}

// The test's line or row with the medians, its fields stored with them; or the message it
// printed instead.
void writeMedians(const Samples& samples, TestContext& context) {
  OutputPair& out = context.output;
  // The test gave no figure in any pass. Its kept text is split at the newlines and sent line by
  // line, so that it reaches both the console and the transcript with the usual line ends. No
  // field is stored.
  if (samples.rates.empty()) {
    std::istringstream lines(samples.message);
    for (std::string line; std::getline(lines, line);) {
      out << line;
      out.endLine();
    }
    return;
  }
  // Each median is taken on its own, so the rate and the seconds printed together may come from
  // different passes.
  const double rate = results::median(samples.rates);
  const double seconds = results::median(samples.seconds);
  const RunTest& test = samples.test;
  switch (test.kind) {
    // Not reached with samples, since samplePass never sets a rate for this kind; its message was
    // written above.
    case RunTest::Kind::CopyWithoutLock:
      break;
    case RunTest::Kind::Copy:
      writeMiBLine(out, std::string(test.copy->name) + ": ", rate, seconds, format::kSecondsClose);
      // A copy test without a result field still gets its line, but nothing is stored for it.
      if (test.copy->resultField != nullptr) {
        context.results.setResultField(test.copy->resultField, valueToString(rate));
      }
      break;
    case RunTest::Kind::WritePixels:
    case RunTest::Kind::ReadPixels: {
      // The number notation is saved before the line and put back after it, so that a change made
      // while writing the line does not carry over to later output.
      const auto notation = out.notation();
      writeMiBLine(out, pixelLabel(test.kind), rate, seconds,
                   std::string(format::kSecondsClose) + format::kPixelArrayTail);
      out.restoreNotation(notation);
      context.results.setResultField(pixelField(test.kind), valueToString(rate));
      break;
    }
    case RunTest::Kind::Size: {
      // The order is seconds, operations, then MPixel. All three are doubles, so a swap would
      // compile and print wrong columns.
      const RowRates rates{seconds, results::median(samples.ops), rate};
      writeSizeRow(out, test.edge, test.edge, rates);
      recordSizeRates(context.results, test.size->fieldPrefix, test.edge, test.edge, rates);
      break;
    }
    case RunTest::Kind::Random: {
      const RowRates rates{seconds, results::median(samples.ops), rate};
      writeRatesRow(out, rates);
      context.results.setResultField(format::kRandomOpsField, valueToString(rates.opsPerSecond));
      context.results.setResultField(format::kRandomRateField,
                                     valueToString(rates.mpixelPerSecond));
      break;
    }
  }
}

// One decimal for display only: the limits are compared with the unrounded value, so a spread of
// 5.04 prints as "5.0%" and is still marked unstable.
std::string percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

// Two names "a" and "b" become "a, b"; an empty list becomes "none", so the summary line never
// ends in nothing.
std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void writeBlock(OutputPair& out, const std::vector<Samples>& all, int passes, bool automatic,
                const std::string& machine) {
  out << format::kRepeatedRun << static_cast<uint32_t>(passes)
      << (automatic ? format::kPassesAuto : format::kPasses) << format::kPassesTail;
  out.endLine();
  out << format::kMachineDuringRun << machine;
  out.endLine();
  out << format::kRepeatHeader;
  out.endLine();
  std::vector<std::string> unstable;
  std::vector<std::string> unsettled;
  for (const Samples& samples : all) {
    // A figure without samples gets no row and appears in neither list.
    if (samples.rates.empty()) continue;
    const double spread = samples.spread();
    std::string line =
        samples.key + "\t" + valueToString(results::median(samples.rates)) + "\t" + percent(spread);
    // The two limits are tested separately: a spread of 3.0 is unsettled but not unstable, while
    // 6.0 is both.
    if (spread > kUnstableSpreadPercent) {
      line += format::kUnstableSpread;
      unstable.push_back(samples.key);
    }
    if (spread > kSettledSpreadPercent) unsettled.push_back(samples.key);
    line += "\t";
    // Samples stand in the order of the passes, but a pass without a figure leaves no gap, so the
    // third sample need not be from the third pass.
    for (std::size_t i = 0; i < samples.rates.size(); ++i) {
      line += (i == 0 ? "" : " ") + valueToString(samples.rates[i]);
    }
    out << line;
    out.endLine();
  }
  out << format::kUnstableFigures << percent(kUnstableSpreadPercent) << "): " << joined(unstable);
  out.endLine();
  // Only an automatic run uses the settling limit to decide when to stop, so only it reports which
  // figures are still over it.
  if (automatic) {
    out << format::kUnsettledFigures << percent(kSettledSpreadPercent)
        << "): " << joined(unsettled);
    out.endLine();
  }
  out.endLine();
}

}  // namespace

SeriesInputs seriesInputs(const TestContext& context, uint32_t groups, const TestPlan& plan,
                          const CopyBufferPlan& copyPlan, uint32_t bytesPerRow, uint8_t* buffer) {
  SeriesInputs inputs;
  inputs.groups = groups;
  inputs.plan = plan;
  inputs.buffer = buffer;
  // The offset is in bytes: with 7680 bytes per row and a bar 20 rows high, the copies start
  // 153600 bytes into the screen. The closing 1 is a test number that both runners replace in
  // their own copy. The buffer is only pointed to, so the caller must keep it alive while these
  // inputs are used.
  inputs.copy = CopyTestInputs{buffer, copyPlan.transferSize, copyPlan.iterationCount,
                               bytesPerRow * static_cast<uint32_t>(context.screen->barHeight), 1};
  return inputs;
}

void walkSeries(TestContext& context, const SeriesInputs& inputs,
                const std::function<void(const RunTest&)>& each) {
  // The RunTest passed to `each` is a local that ends after the call, so a callback that keeps it
  // must copy it. The copy still points into the catalogue's entries.
  OutputPair& out = context.output;
  const uint32_t groups = inputs.groups;
  if (groups & CopyTests) {
    for (const CopyDirection direction : {CopyDirection::RamToVram, CopyDirection::VramToRam}) {
      // A failed lock changes only the kind of the tests, not how many are visited, so numbering
      // and the matching of records by position stay the same.
      const bool lockable = writeCopyHeader(direction, context, inputs.copy);
      for (const CopyTest& test : copyTests(direction)) {
        RunTest copy;
        copy.kind = lockable ? RunTest::Kind::Copy : RunTest::Kind::CopyWithoutLock;
        copy.direction = direction;
        copy.copy = &test;
        each(copy);
      }
      if (!lockable) {
        // One line for the block's tests, none of which could run.
        out << kCopyBlockLockFailed;
        out.endLine();
      }
      // Visited whether or not the screen could be locked, as the pixel array tests do not depend
      // on that lock.
      RunTest pixels;
      pixels.kind = direction == CopyDirection::RamToVram ? RunTest::Kind::WritePixels
                                                          : RunTest::Kind::ReadPixels;
      each(pixels);
      out << "";
      out.endLine();
    }
  }
  for (const SizeTest& test : sizeTests()) {
    if (!(groups & test.group)) continue;
    out << test.tableTitle;
    out.endLine();
    out << format::kColumnHeader;
    out.endLine();
    for (int32_t i = 0; i < inputs.plan.sizeCount; ++i) {
      RunTest size;
      size.kind = RunTest::Kind::Size;
      size.size = &test;
      size.edge = sizeAt(i);
      each(size);
    }
    out.endLine();
  }
  if (groups & RandomTests) {
    out << format::kRandomTitle;
    out.endLine();
    out << format::kRandomHeader;
    out.endLine();
    RunTest random;
    random.kind = RunTest::Kind::Random;
    each(random);
    out.endLine();
  }
}

void runOneTest(const RunTest& test, TestContext& context, const SeriesInputs& inputs,
                int32_t number) {
  switch (test.kind) {
    case RunTest::Kind::Copy: {
      // Copied so that the shared inputs stay unchanged when the number is filled in.
      CopyTestInputs copy = inputs.copy;
      copy.testNumber = number;
      const std::optional<double> rate = runCopyTest(*test.copy, test.direction, context, copy);
      // The copy test only returns its figure, so its field is stored here. The other measuring
      // kinds store theirs through the context themselves.
      if (rate && test.copy->resultField != nullptr) {
        context.results.setResultField(test.copy->resultField, valueToString(*rate));
      }
      break;
    }
    case RunTest::Kind::CopyWithoutLock:
      announceCopyTest(*test.copy, test.direction, context, number);
      break;
    case RunTest::Kind::WritePixels:
      runWritePixelArrayTest(context, inputs.buffer, PIXEL_TRANSFER_BYTES, number);
      break;
    case RunTest::Kind::ReadPixels:
      runReadPixelArrayTest(context, inputs.buffer, PIXEL_TRANSFER_BYTES, number);
      break;
    case RunTest::Kind::Size:
      test.size->run(*test.size, context, test.edge, test.edge, number);
      break;
    case RunTest::Kind::Random:
      runRandomTest(context, inputs.buffer, kSmallestSize, inputs.plan.randomMaxSize, number);
      break;
  }
}

std::string figureKey(const RunTest& test) {
  switch (test.kind) {
    case RunTest::Kind::Copy:
    // Both copy kinds give the same key, so a figure keeps its name whether or not the lock
    // succeeded.
    case RunTest::Kind::CopyWithoutLock:
      return std::string(test.direction == CopyDirection::RamToVram ? format::kCopyToVramGroup
                                                                    : format::kCopyFromVramGroup) +
             format::kFigureKeySeparator + test.copy->name;
    // The pixel tests are keyed under a group of their own, although walkSeries places them inside
    // the copy blocks.
    case RunTest::Kind::WritePixels:
      return std::string(format::kPixelArraysGroup) + format::kFigureKeySeparator +
             format::kWritePixelArray;
    case RunTest::Kind::ReadPixels:
      return std::string(format::kPixelArraysGroup) + format::kFigureKeySeparator +
             format::kReadPixelArray;
    case RunTest::Kind::Size:
      return std::string(test.size->name) + format::kFigureKeySeparator +
             std::to_string(test.edge) + "x" + std::to_string(test.edge);
    case RunTest::Kind::Random:
      return std::string(format::kRandomName) + format::kFigureKeySeparator + format::kRandomName;
  }
  return "";
}

void runRepeatedSeries(TestContext& context, const SeriesInputs& inputs, const RepeatPlan& repeat,
                       std::mt19937& order, const std::string& machine) {
  // The tests in catalogue order, found by walking the layout into a discarded output.
  std::vector<Samples> all;
  {
    std::ostringstream console, transcript;
    OutputPair discarded(console, transcript);
    TestContext walk{context.screen,  context.window,    discarded,
                     context.results, context.testCount, context.clock};
    walk.copyStrategy = context.copyStrategy;
    // Nothing is measured in this walk: the callback only makes an empty record for each test.
    walkSeries(walk, inputs, [&](const RunTest& test) {
      Samples samples;
      samples.test = test;
      samples.key = figureKey(test);
      all.push_back(std::move(samples));
    });
  }
  // Set before the first pass, because samplePass hands this count to the tests with their number.
  context.testCount = static_cast<int32_t>(all.size());

  const int first = repeat.automatic ? kAutoFirstPasses : repeat.passes;
  const int most = repeat.automatic ? kAutoMostPasses : repeat.passes;
  // Indices are shuffled and the records stay put, so `all` remains in catalogue order for the
  // final walk.
  std::vector<std::size_t> sequence(all.size());
  std::iota(sequence.begin(), sequence.end(), std::size_t{0});
  int passes = 0;
  while (passes < most) {
    std::shuffle(sequence.begin(), sequence.end(), order);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      // The number is the test's position in this pass, from 1, not its place in the catalogue.
      samplePass(all[sequence[i]], context, inputs, static_cast<int32_t>(i + 1));
    }
    ++passes;
    // With the automatic limits of 5 and 20, the spreads are first looked at after pass 5 and then
    // after each further pass. With a fixed count both limits are equal, so the loop ends at that
    // count.
    if (passes < first) continue;
    const bool settled = std::all_of(all.begin(), all.end(), [](const Samples& s) {
      // A test that never gave a figure counts as settled; otherwise it would hold an automatic
      // run to the full 20 passes.
      return s.rates.empty() || s.spread() <= kSettledSpreadPercent;
    });
    if (!repeat.automatic || settled) break;
  }

  std::size_t next = 0;
  walkSeries(context, inputs, [&](const RunTest&) { writeMedians(all[next++], context); });
  writeBlock(context.output, all, passes, repeat.automatic, machine);
}

}  // namespace keelson
