/*
 * Starts a headless Chromium as a child process and drives it through two pipes with DevTools
 * protocol messages, each a JSON object ended by a zero byte. A visit opens a tab of its own,
 * loads the page in it, and collects its DOM, expression results, console output and screenshots.
 * Commands go out one at a time; while the reply or an event is awaited, other messages read on
 * the way are passed on to be recorded in the visit. Replies are matched to commands by a running
 * id, and bytes read beyond one message stay buffered for the next.
 */
#include "tests/browser/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn so that the browser inherits this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace keelson::testing {

namespace {

// Long enough for a slow machine to start the browser and render a page; a bound so that
// a browser that hangs fails the test instead of stopping the suite.
constexpr auto kStepLimit = std::chrono::seconds(90);

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each character shifts six bits into the buffer, and a byte leaves as soon as eight are waiting.
// For "TWE=": T (19) and W (22) give 12 bits, whose upper eight are 77, 'M'; E (4) brings the 4
// left over to 10, which gives 97, 'a'; the '=' is skipped and the last 2 bits are dropped.
std::string decodeBase64(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      continue;  // padding
    }
    // Bits already written out stay above the waiting ones; the mask below removes them, and
    // unsigned shifting lets them fall off the top.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The directory check is needed because X_OK also succeeds for a directory that may be searched.
bool executable(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// A descriptor above the standard ones and the two the browser reads and writes, so that
// placing it at 3 or 4 in the child is always a real move.
int highDescriptor(int fd) {
  // Takes the lowest free descriptor from 10 up. The copy closes on exec, while the duplicates the
  // child makes at 3 and 4 do not, so the browser keeps only those.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// Joins the arguments with spaces, as a console would show them. A string is taken as it is;
// otherwise the browser's description is preferred, then a number's value, and last the bare type
// name, such as "undefined".
std::string consoleText(const Json& args) {
  std::string text;
  for (const Json& arg : args.array) {
    if (!text.empty()) text += ' ';
    if (arg["value"].type == Json::Type::String) {
      text += arg["value"].string;
    } else if (!arg["description"].isNull()) {
      text += arg["description"].string;
    } else if (arg["value"].type == Json::Type::Number) {
      text += std::to_string(arg["value"].number);
    } else {
      text += arg["type"].string;
    }
  }
  return text;
}

}  // namespace

// An expression for VisitOptions::evaluate: it yields one line per problem, or an empty string.
// Table boxes may scroll sideways only in windows narrower than 1280, and one pixel of excess is
// tolerated. Chart texts are measured in the chart's own units against its viewBox, with half a
// unit to spare.
const char* const kLayoutProblems = R"js((() => {
  const problems = [];
  const page = document.documentElement.clientWidth;
  document.querySelectorAll('.ksn-numbers').forEach((box, i) => {
    const name = 'table box ' + i + ' (' + (box.querySelector('caption') || box).textContent.slice(0, 40) + ')';
    if (innerWidth >= 1280 && box.scrollWidth > box.clientWidth + 1)
      problems.push(name + ' scrolls: ' + box.scrollWidth + ' > ' + box.clientWidth);
    if (box.getBoundingClientRect().right > page + 1) problems.push(name + ' reaches past the page');
  });
  document.querySelectorAll('svg.ksn-chart').forEach((svg, i) => {
    const name = 'chart ' + i + ' (' + svg.getAttribute('aria-label') + ')';
    if (svg.getBoundingClientRect().right > page + 1) problems.push(name + ' reaches past the page');
    const view = svg.viewBox.baseVal;
    svg.querySelectorAll('text').forEach(text => {
      const b = text.getBBox();
      if (b.x < -0.5 || b.y < -0.5 || b.x + b.width > view.width + 0.5 || b.y + b.height > view.height + 0.5)
        problems.push(name + ' cuts "' + text.firstChild.textContent + '"');
    });
  });
  return problems.join('\n');
})())js";

// KEELSON_CHROMIUM wins and is returned unchecked. Otherwise the directories of PATH are tried in
// order, "chromium" before "chromium-browser" in each; the result is empty when none has either.
std::string findChromium() {
  if (const char* set = std::getenv("KEELSON_CHROMIUM"); set != nullptr && *set != '\0') {
    return set;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // The last directory has no colon after it, so the end is capped at the length.
    // "/usr/bin:/bin" gives 0 to 8, then 9 to 13, and the next start, 14, ends the loop.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path dir = dirs.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      if (!dir.empty() && executable(dir / name)) return (dir / name).string();
    }
    start = end + 1;
  }
  return {};
}

bool browserRequired() {
  // An empty value, "0" and "false" count as not set, so CI=false does not make the browser
  // mandatory.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::string(value) != "0" &&
           std::string(value) != "false";
  };
  return set("CI") || set("KEELSON_BINARY") || set("KEELSON_REQUIRE_BROWSER");
}

Chromium::Chromium(const std::string& binary, const std::vector<std::string>& extraArguments) {
  ::signal(SIGPIPE, SIG_IGN);  // a browser that died must fail the test, not kill it
  int to[2];
  int from[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make the browser's pipes");
  }
  // The child's ends are the read end of one pipe and the write end of the other; the two
  // remaining ends are kept for the object's lifetime.
  const int childIn = highDescriptor(to[0]);
  toBrowser_ = highDescriptor(to[1]);
  fromBrowser_ = highDescriptor(from[0]);
  const int childOut = highDescriptor(from[1]);

  // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes replies
  // and events to descriptor 4.
  std::vector<std::string> args = {binary,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.str()};
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  args.push_back("about:blank");
  // Its sandbox refuses to start as root; elsewhere it stays on.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  // The pointers refer to the strings in args, so args must not change from here until the spawn.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string logPath = (profile_.path() / "browser.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. Descriptor 1 must be opened on the log before it
  // is duplicated to 2, or the error output would go to the test's own standard output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, childIn, 3);
  posix_spawn_file_actions_adddup2(&actions, childOut, 4);
  const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  // The child has its own copies of its pipe ends, so the parent closes its ones. If the parent
  // kept the write end, reading would never report the end of the stream after the browser is
  // gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(childIn);
  ::close(childOut);
  // posix_spawn returns an error number instead of setting errno, so anything but zero is a
  // failure.
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary);
  }
}

Chromium::~Chromium() {
  if (pid_ > 0) {
    send("Browser.close", "{}", "");
    // With WNOHANG, waitpid returns 0 while the browser still runs. After 20 seconds it is killed,
    // and the blocking wait that follows collects it so that no zombie remains.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
}

std::string Chromium::log() const {
  return readFile(profile_.path() / "browser.log");
}

// Writes one command without waiting and returns its id, to be given to waitForReply. The params
// must already be JSON text, whereas method and session are quoted here; an empty session
// addresses the browser itself rather than a tab.
int Chromium::send(const std::string& method, const std::string& params,
                   const std::string& session) {
  const int id = nextId_++;
  std::string message =
      "{\"id\":" + std::to_string(id) + ",\"method\":" + quote(method) + ",\"params\":" + params;
  if (!session.empty()) message += ",\"sessionId\":" + quote(session);
  message += "}";
  message.push_back('\0');
  // A pipe may accept only part of a long message, so writing continues where the last call
  // stopped. As SIGPIPE is ignored, a closed pipe shows up as a failed write and throws.
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = ::write(toBrowser_, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser stopped reading (" + method + ")");
    done += static_cast<std::size_t>(n);
  }
  return id;
}

// Returns the next message without its zero byte. Buffered bytes are searched before polling, so
// two messages that arrive in one read serve two calls.
std::string Chromium::readMessage() {
  const auto until = std::chrono::steady_clock::now() + kStepLimit;
  for (;;) {
    const std::size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      std::string message = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return message;
    }
    // The time left is worked out anew on each turn, so data that trickles in cannot stretch the
    // limit for one message.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the browser did not answer in time");
    pollfd fd{fromBrowser_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // After a timeout the loop goes round once more and finds no time left, which throws.
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser closed its pipe");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Files what the page reported: every recognised entry goes to the messages, and those that count
// as failures go to the errors too. Without a visit, the message is dropped.
void Chromium::record(const Json& message, PageVisit* visit) {
  if (visit == nullptr) return;
  const std::string& method = message["method"].string;
  const Json& params = message["params"];
  if (method == "Runtime.consoleAPICalled") {
    const std::string& type = params["type"].string;
    const std::string text = type + ": " + consoleText(params["args"]);
    visit->messages.push_back(text);
    if (type == "error" || type == "assert") visit->errors.push_back(text);
  } else if (method == "Runtime.exceptionThrown") {
    // The description is preferred because for an Error object it names the error; a thrown plain
    // value may have none, and then the general text is used.
    const Json& details = params["exceptionDetails"];
    const std::string text = "exception: " + (details["exception"]["description"].isNull()
                                                  ? details["text"].string
                                                  : details["exception"]["description"].string);
    visit->messages.push_back(text);
    visit->errors.push_back(text);
  } else if (method == "Log.entryAdded") {
    const Json& entry = params["entry"];
    const std::string text = entry["level"].string + ": " + entry["text"].string +
                             (entry["url"].string.empty() ? "" : " (" + entry["url"].string + ")");
    visit->messages.push_back(text);
    if (entry["level"].string == "error") visit->errors.push_back(text);
  }
}

// Events carry no id, so the type is checked before the number. Whatever is not the awaited reply
// goes to record. The time limit applies to each message, not to the whole wait.
Json Chromium::waitForReply(int id, PageVisit* visit) {
  for (;;) {
    const Json message = parseJson(readMessage());
    if (message["id"].type == Json::Type::Number && static_cast<int>(message["id"].number) == id) {
      if (!message["error"].isNull()) {
        throw std::runtime_error("the browser refused a command: " +
                                 message["error"]["message"].string);
      }
      return message["result"];
    }
    record(message, visit);
  }
}

// Sees only messages not yet read: an event that an earlier waitForReply took from the pipe is not
// found again. The session is compared so that another tab's event does not end the wait.
void Chromium::waitForEvent(const std::string& method, const std::string& session,
                            PageVisit* visit) {
  for (;;) {
    const Json message = parseJson(readMessage());
    record(message, visit);
    if (message["method"].string == method && message["sessionId"].string == session) return;
  }
}

PageVisit Chromium::visit(const std::string& url, const VisitOptions& options) {
  PageVisit visit;
  // The tab starts blank so that reporting and window size are in place before the real page
  // loads; otherwise its earliest messages would be lost.
  const Json target =
      waitForReply(send("Target.createTarget", "{\"url\":\"about:blank\"}", ""), nullptr);
  const std::string targetId = target["targetId"].string;
  // In flattened mode the tab's messages share the browser's pipe and are told apart by their
  // sessionId.
  const Json attached = waitForReply(
      send("Target.attachToTarget", "{\"targetId\":" + quote(targetId) + ",\"flatten\":true}", ""),
      nullptr);
  const std::string session = attached["sessionId"].string;

  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) {
    waitForReply(send(domain, "{}", session), &visit);
  }
  // A scale factor of 1 makes one screenshot pixel equal one CSS pixel.
  waitForReply(
      send("Emulation.setDeviceMetricsOverride",
           "{\"width\":" + std::to_string(options.width) +
               ",\"height\":" + std::to_string(options.height) +
               ",\"deviceScaleFactor\":1,\"mobile\":" + (options.mobile ? "true" : "false") + "}",
           session),
      &visit);
  const Json navigated =
      waitForReply(send("Page.navigate", "{\"url\":" + quote(url) + "}", session), &visit);
  // A failed load is reported inside an ordinary reply, so it becomes an error of the visit
  // instead of an exception.
  if (!navigated["errorText"].string.empty()) {
    visit.errors.push_back("navigation: " + navigated["errorText"].string);
  }
  waitForEvent("Page.loadEventFired", session, &visit);

  // This is the document as it stands after loading, including what scripts changed, but before
  // the expressions below run.
  const Json dom = waitForReply(
      send("Runtime.evaluate",
           "{\"expression\":\"document.documentElement.outerHTML\",\"returnByValue\":true}",
           session),
      &visit);
  visit.dom = dom["result"]["value"].string;

  // The expressions run in order in the same page, and each adds one entry to the values, so the
  // indices match. Changes they make to the page show in the measurements and screenshots that
  // follow.
  for (const std::string& expression : options.evaluate) {
    const Json value = waitForReply(
        send("Runtime.evaluate",
             "{\"expression\":" + quote(expression) + ",\"returnByValue\":true}", session),
        &visit);
    visit.values.push_back(value["exceptionDetails"]["text"].string.empty()
                               ? value["result"]["value"].string
                               : "exception: " + value["exceptionDetails"]["text"].string);
  }

  const Json metrics = waitForReply(send("Page.getLayoutMetrics", "{}", session), &visit);
  const double width = metrics["cssContentSize"]["width"].number;
  const double height = metrics["cssContentSize"]["height"].number;
  visit.contentWidth = width;
  visit.contentHeight = height;
  // Captures from the top left corner over the full content width, beyond the window if needed.
  // The lower bound of 1 keeps the clip from being empty for a page without content.
  const auto capture = [&](const std::filesystem::path& file, double shotHeight) {
    const Json shot = waitForReply(
        send("Page.captureScreenshot",
             "{\"format\":\"png\",\"captureBeyondViewport\":true,\"clip\":{\"x\":0,\"y\":0,"
             "\"width\":" +
                 std::to_string(std::max(width, 1.0)) +
                 ",\"height\":" + std::to_string(std::max(shotHeight, 1.0)) + ",\"scale\":1}}",
             session),
        &visit);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << decodeBase64(shot["data"].string);
  };
  if (!options.screenshot.empty()) capture(options.screenshot, height);
  // The second picture shows just the start of the page: topHeight if positive, else the window's
  // height, but no more than the page has. A page of 3000 with topHeight 0 and a window of 800
  // gives 800.
  if (!options.top.empty()) {
    capture(options.top,
            std::min(height, static_cast<double>(options.topHeight > 0 ? options.topHeight
                                                                       : options.height)));
  }
  // Messages that arrive before this reply are still recorded in the visit.
  waitForReply(send("Target.closeTarget", "{\"targetId\":" + quote(targetId) + "}", ""), &visit);
  return visit;
}

}  // namespace keelson::testing
