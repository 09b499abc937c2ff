#include "server/storage/key_changes.h"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "server/text/text.h"

namespace keelson::server {

namespace {

using Clock = std::chrono::steady_clock;

// How often the listening connection proves it is alive, and how long its answer may take: a
// connection that goes silent (a network that drops it without a word) stops the cache within
// about both together.
constexpr auto kHeartbeatEvery = std::chrono::seconds(5);
constexpr auto kHeartbeatLimit = std::chrono::seconds(5);
// How long a lost connection waits before it is opened again.
constexpr auto kRetryAfter = std::chrono::milliseconds(500);
// How often the thread looks whether it is to stop.
constexpr int kPollMilliseconds = 100;

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

void ignoreNotice(void* /*arg*/, const char* /*message*/) {}

std::string firstLine(const char* text) {
  if (text == nullptr || *text == '\0') return "unknown error";
  const char* end = std::strchr(text, '\n');
  return end == nullptr ? std::string(text) : std::string(text, end);
}

}  // namespace

struct KeyChangeListener::Connection {
  std::unique_ptr<PGconn, ConnectionDeleter> pg;
  bool heartbeatSent = false;
  Clock::time_point heartbeatAt = Clock::now();

  // Connects and listens; the reason when it cannot.
  std::optional<std::string> open(const std::string& url) {
    pg.reset();
    heartbeatSent = false;
    heartbeatAt = Clock::now();
    // The URL's own settings first; then this connection's: its name in pg_stat_activity, and
    // TCP's keepalives and time limits, so that a connection that goes silent is noticed.
    const char* const keywords[] = {"dbname",           "application_name", "connect_timeout",
                                    "keepalives",       "keepalives_idle",  "keepalives_interval",
                                    "keepalives_count", "tcp_user_timeout", nullptr};
    const char* const values[] = {
        url.c_str(), "keelson-server key changes", "2", "1", "5", "2", "2", "5000", nullptr};
    pg.reset(PQconnectdbParams(keywords, values, 1));
    if (!pg) return "out of memory";
    if (PQstatus(pg.get()) != CONNECTION_OK) return firstLine(PQerrorMessage(pg.get()));
    PQsetNoticeProcessor(pg.get(), &ignoreNotice, nullptr);
    const Result listening(PQexec(pg.get(), (std::string("LISTEN ") + kKeyChangesChannel).c_str()));
    if (PQresultStatus(listening.get()) != PGRES_COMMAND_OK) {
      return firstLine(PQerrorMessage(pg.get()));
    }
    return std::nullopt;
  }

  // Reads what has arrived: the notifications heard (each one's text: the key ID that changed),
  // or the reason the connection is lost.
  std::optional<std::string> read(std::vector<std::string>& heard) {
    if (PQconsumeInput(pg.get()) == 0) return firstLine(PQerrorMessage(pg.get()));
    while (heartbeatSent && PQisBusy(pg.get()) == 0) {
      const Result answer(PQgetResult(pg.get()));
      if (!answer) {
        heartbeatSent = false;
        break;
      }
      if (PQresultStatus(answer.get()) != PGRES_TUPLES_OK) {
        return firstLine(PQresultErrorMessage(answer.get()));
      }
    }
    while (PGnotify* notification = PQnotifies(pg.get())) {
      heard.push_back(printable(std::string_view(notification->extra).substr(0, 64)));
      PQfreemem(notification);
    }
    if (PQstatus(pg.get()) != CONNECTION_OK) return firstLine(PQerrorMessage(pg.get()));
    return std::nullopt;
  }

  // Sends the next heartbeat when it is due; the reason when the last one went unanswered.
  std::optional<std::string> beat() {
    const Clock::time_point now = Clock::now();
    if (heartbeatSent) {
      if (now - heartbeatAt > kHeartbeatLimit) return "PostgreSQL did not answer within 5 s";
      return std::nullopt;
    }
    if (now - heartbeatAt < kHeartbeatEvery) return std::nullopt;
    if (PQsendQuery(pg.get(), "SELECT 1") == 0) return firstLine(PQerrorMessage(pg.get()));
    heartbeatSent = true;
    heartbeatAt = now;
    return std::nullopt;
  }
};

KeyChangeListener::KeyChangeListener(std::string url, KeyCache& cache, Note note)
    : url_(std::move(url)), cache_(cache), note_(std::move(note)) {
  auto connection = std::make_shared<Connection>();
  if (const auto problem = connection->open(url_)) {
    connection->pg.reset();
    note_("the key cache is off: cannot listen for key changes (" + *problem +
          "); every request asks the database until it can");
  } else {
    cache_.setHearing(true);
    note_("the key cache hears every key change");
  }
  thread_ = std::thread([this, connection] { run(*connection); });
}

KeyChangeListener::~KeyChangeListener() {
  stop_ = true;
  thread_.join();
  cache_.setHearing(false);
}

void KeyChangeListener::run(Connection& connection) {
  Clock::time_point lostAt = Clock::now();
  while (!stop_) {
    if (!connection.pg) {
      if (Clock::now() - lostAt < kRetryAfter) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
        continue;
      }
      if (connection.open(url_)) {
        connection.pg.reset();
        lostAt = Clock::now();
        continue;
      }
      cache_.setHearing(true);
      note_("the key cache hears every key change again");
      continue;
    }
    pollfd watched{PQsocket(connection.pg.get()), POLLIN, 0};
    const int ready = poll(&watched, 1, kPollMilliseconds);
    std::vector<std::string> heard;
    std::optional<std::string> problem;
    if (ready > 0) problem = connection.read(heard);
    if (!heard.empty()) {
      cache_.changed();
      for (const std::string& keyId : heard) {
        note_("the client key " + keyId + " changed: the key cache was emptied");
      }
    }
    if (!problem) problem = connection.beat();
    if (problem) {
      // Nothing is kept from here on, before anything else: the changes are not heard.
      cache_.setHearing(false);
      connection.pg.reset();
      lostAt = Clock::now();
      note_("the key cache is off: the connection that listens for key changes was lost (" +
            *problem + "); every request asks the database until it is back");
    }
  }
}

}  // namespace keelson::server
