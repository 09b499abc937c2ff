// Arbitrary bytes as a search or creation answer: reading them ends in an ID, -1 or the
// invalid-answer (or type-mismatch) exception quoting the answer, and never in a crash. The
// message never carries a byte that a terminal would act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "client/benchmark_client.h"
#include "client/server_text.h"
#include "tests/support/terminal_text.h"

namespace {

using keelson::testing::harmless;

const char* const kTypes[] = {"BenchmarkCPU", "KeelsonResult", "BenchmarkLibraryVersion",
                              "BenchmarkOperatingSystem"};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostics run too (for some inputs), into a stream that discards them.
  std::cout.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string type = kTypes[data[0] % 4];
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const int id = keelson::extractObjectIDFrom(answer, type, (data[0] & 4) != 0 ? 7 : -1);
    if (id == 0) std::abort();  // 0 is never an ID
  } catch (const keelson::BCException& e) {
    const std::string& message = e.getMessage();
    const std::string quoted = "\n" + keelson::quoteAnswer(answer) + "\n";
    const bool known =
        startsWith(message, "extractObjectID failed. Got an invalid response from the server: ") ||
        startsWith(message, "extractObjectID failed. Searched for an object of type " + type);
    if (!known || e.getHTTPCode() != 0 || e.getCURLCode() != 0 || message.size() < quoted.size() ||
        message.compare(message.size() - quoted.size(), quoted.size(), quoted) != 0 ||
        !harmless(message)) {
      std::abort();
    }
  }
  return 0;
}
