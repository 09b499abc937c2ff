// The result pages with many results stored: seeds a database with N results (10 000 by
// default) through the storage, spread over cards, processors and systems the way a results
// site is (a few popular cards hold most results), then renders each kind of page many times
// through the pages handler, as the server does for a request, and prints the median, the
// 95th percentile and the slowest time per page, each beside the median of a page that reads
// no database (the bare reference). Then the resident memory before and after a run of page
// loads, and how the database runs the list's and the standings' statements (EXPLAIN QUERY
// PLAN on SQLite, EXPLAIN on PostgreSQL).
//
//   perf_result_pages [--database URL] [--results N] [--repeat R] [--cards N]
//                     [--wide N] [--wide-fields F] [--loads L] [--bulk] [--seeded]
//                     [--go-file FILE]
//
// --cards: graphics card records (40 by default; results favour the first ones). --wide: that
// many more results of F fields each (2000 by default) on one card of their own, whose result
// pages then compare each against the other F-field results. --loads: page loads between the
// two memory readings (1000). --bulk (PostgreSQL only): the N results are written by a few
// statements inside the database instead of through the storage, for a million or more (a
// few thousand: `check` then says whether they hold what the storage would have stored).
// --seeded: --database names a PostgreSQL database that a run of --bulk seeded and that was
// kept (stopped with SIGKILL, so that it did not drop it); nothing is seeded, and nothing
// dropped: for timing again after a change without seeding a million results again.
// --go-file: once seeded, the program waits until FILE exists before it times anything, so
// that it and the database can be moved to the cores kept for measuring (taskset -a -p).
//
// Without --database the results go to an SQLite file in a temporary directory. For
// PostgreSQL, start a cluster first and give it an empty database:
//   scripts/test-postgres.sh start /tmp/pg && perf_result_pages --database "$(cat /tmp/pg/url)"
// (the program creates and drops a database of its own in that cluster).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "perf/options.h"
#include "server/pages/pages.h"
#include "server/storage/keys.h"
#include "server/storage/postgres_connection.h"
#include "server/storage/records.h"
#include "server/storage/rows.h"
#include "server/storage/sqlite_connection.h"
#include "server/storage/storage.h"
#include "server/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using keelson::server::Member;
using keelson::server::MemberKind;
namespace server = keelson::server;

struct Options {
  std::string database;
  int results = 10000;
  int repeat = 200;
  int cards = 40;
  int wide = 0;
  int wideFields = 2000;
  int loads = 1000;
  bool bulk = false;
  bool seeded = false;  // --database names a database seeded before (--bulk), kept after
  std::string goFile;   // timings wait until this file exists
};

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] { return keelson::perf::optionValue(argc, argv, i); };
    if (arg == "--database") {
      options.database = value();
    } else if (arg == "--results") {
      options.results = std::stoi(value());
    } else if (arg == "--repeat") {
      options.repeat = std::stoi(value());
    } else if (arg == "--cards") {
      options.cards = std::stoi(value());
    } else if (arg == "--wide") {
      options.wide = std::stoi(value());
    } else if (arg == "--wide-fields") {
      options.wideFields = std::stoi(value());
    } else if (arg == "--loads") {
      options.loads = std::stoi(value());
    } else if (arg == "--bulk") {
      options.bulk = true;
    } else if (arg == "--seeded") {
      options.seeded = true;
    } else if (arg == "--go-file") {
      options.goFile = value();
    } else {
      throw std::runtime_error("unknown option " + arg +
                               " (--database URL, --results N, --repeat R, --cards N, --wide N, "
                               "--wide-fields F, --loads L, --bulk, --seeded, --go-file FILE)");
    }
  }
  return options;
}

Member field(const std::string& name, const std::string& value) {
  return Member{MemberKind::Field, name, value, 0};
}

Member reference(const std::string& name, std::int32_t target) {
  return Member{MemberKind::Reference, name, {}, target};
}

std::int32_t system(server::Storage& storage, const std::string& type,
                    std::vector<Member> members) {
  server::NewRecord input;
  input.record.type = type;
  input.record.members = std::move(members);
  input.keyHash = server::keyHash(server::keyMembers(*server::findRecordType(type), input.record));
  return storage.create(input).record.id;
}

struct Machine {
  std::int32_t cpu, board, os, card;
  std::vector<std::int32_t> libraries;
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A result record as a full run stores it: the system fields, every figure, the references.
server::NewRecord resultRecord(const Machine& m, const server::Submitter& who,
                               std::mt19937& random) {
  std::uniform_real_distribution<double> spread(0.8, 1.25);
  server::NewRecord input;
  input.record.type = "KeelsonResult";
  auto& members = input.record.members;
  for (std::int32_t library : m.libraries) {
    members.push_back(Member{MemberKind::Collection, "Libraries", {}, library});
  }
  members.push_back(Member{MemberKind::Collection, "DriverLibraries", {}, m.libraries.back()});
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"ProcessorVersion", "family 6 model 167"},
                                                        {"ProcessorClockSpeed", "2600000000"},
                                                        {"FSBClockSpeed", "0"},
                                                        {"L1CacheSize", "49152"},
                                                        {"L2CacheSize", "2097152"},
                                                        {"L3CacheSize", "503316480"},
                                                        {"RAMSize", "25273024512"},
                                                        {"VRAMSize", "0"},
                                                        {"DisplayWidth", "1920"},
                                                        {"DisplayHeight", "1080"},
                                                        {"RefreshRate", "60"},
                                                        {"BitsPerPixel", "32"}}) {
    members.push_back(field(name, value));
  }
  for (const char* name : {"CopyToVRAM_MiB_s", "WritePixelArray_MiB_s", "CopyFromVRAM_MiB_s",
                           "ReadPixelArray_MiB_s"}) {
    members.push_back(field(name, number(3000 * spread(random))));
  }
  for (const char* prefix :
       {"FillRect_", "BlitRect_", "OverlappedBlitRect_", "Composite_", "CompositeSrcMask_"}) {
    for (int size : {16, 32, 64, 128, 256}) {
      const std::string square = std::to_string(size) + "x" + std::to_string(size);
      const double rate = 1000 * spread(random) * size / 16.0;
      members.push_back(field(prefix + square + "_Ops_s", number(rate * 1e6 / (size * size))));
      members.push_back(field(prefix + square + "_MP_s", number(rate)));
    }
  }
  members.push_back(field("Random_Ops_s", number(75000 * spread(random))));
  members.push_back(field("Random_MP_s", number(1600 * spread(random))));
  members.push_back(reference("Processor", m.cpu));
  members.push_back(reference("Motherboard", m.board));
  members.push_back(reference("OperatingSystem", m.os));
  members.push_back(reference("GraphicsCard", m.card));
  input.submitter = who;
  input.links = {m.cpu, m.board, m.os, m.card};
  return input;
}

// The first of `count` things is the most popular: index i is drawn with weight 1/(i+1).
std::discrete_distribution<int> popularity(int count) {
  std::vector<double> weights;
  for (int i = 0; i < count; ++i) weights.push_back(1.0 / (i + 1));
  return std::discrete_distribution<int>(weights.begin(), weights.end());
}

struct Seeded {
  std::int32_t popular = 0;  // a result of the most popular card and processor
  std::vector<std::int32_t> results;
  std::vector<std::int32_t> wide;  // the results of many fields, all of one card
};

// A result of `fields` members: the system fields, then figures of ever larger sizes.
server::NewRecord wideRecord(const Machine& m, const server::Submitter& who, int fields,
                             std::mt19937& random) {
  std::uniform_real_distribution<double> spread(0.8, 1.25);
  server::NewRecord input;
  input.record.type = "KeelsonResult";
  auto& members = input.record.members;
  members.push_back(field("DisplayWidth", "1920"));
  members.push_back(field("DisplayHeight", "1080"));
  members.push_back(reference("Processor", m.cpu));
  members.push_back(reference("GraphicsCard", m.card));
  for (int size = 1; static_cast<int>(members.size()) + 2 <= fields; ++size) {
    const std::string square = std::to_string(size) + "x" + std::to_string(size);
    const double rate = 1000 * spread(random);
    members.push_back(field("FillRect_" + square + "_Ops_s", number(rate * 1e6 / (size * size))));
    members.push_back(field("FillRect_" + square + "_MP_s", number(rate)));
  }
  input.submitter = who;
  input.links = {m.cpu, 0, 0, m.card};
  return input;
}

Seeded seed(server::Storage& storage, const Options& options) {
  const int count = options.bulk ? 0 : options.results;
  const auto key = server::issueClientKey(storage, "perf", 1000000000);
  const server::Submitter who{storage.findKey(server::keyIdOf(*key))->id, "perf", 1000000000};
  std::vector<std::int32_t> cpus, cards, systems, boards;
  for (int i = 0; i < 25; ++i) {
    cpus.push_back(
        system(storage, "BenchmarkCPU", {field("Name", "Processor " + std::to_string(i))}));
    boards.push_back(
        system(storage, "BenchmarkMotherboard", {field("Name", "Board " + std::to_string(i))}));
  }
  for (int i = 0; i < options.cards; ++i) {
    cards.push_back(system(
        storage, "BenchmarkGraphicsCard",
        {field("Name", "Card " + std::to_string(i)), field("ProductID", "0x0"),
         field("VendorID", "0x0"), field("SubProductID", "0x0"), field("SubVendorID", "0x0")}));
  }
  const std::int32_t linux = system(storage, "BenchmarkOperatingSystem", {field("Name", "Linux")});
  for (int i = 0; i < 6; ++i) {
    systems.push_back(system(
        storage, "BenchmarkOperatingSystemVersion",
        {field("OSVersion", "6." + std::to_string(i)), reference("OperatingSystem", linux)}));
  }
  std::vector<std::int32_t> libraries;
  for (const char* name : {"linux", "libc", "libpixman-1", "libcurl"}) {
    const std::int32_t library = system(storage, "BenchmarkLibrary", {field("Name", name)});
    libraries.push_back(system(storage, "BenchmarkLibraryVersion",
                               {field("LibraryVersion", "1.0"), reference("Library", library)}));
  }

  // Creations from several threads at once: SQLite writes them in batches.
  Seeded seeded;
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      auto card = popularity(static_cast<int>(cards.size()));
      auto cpu = popularity(static_cast<int>(cpus.size()));
      auto os = popularity(static_cast<int>(systems.size()));
      while (next++ < count) {
        const int c = cpu(random);
        const Machine machine{cpus[c], boards[c], systems[os(random)], cards[card(random)],
                              libraries};
        const server::CreateOutcome outcome = storage.create(resultRecord(machine, who, random));
        if (outcome.status != server::CreateStatus::Created) {
          throw std::runtime_error("a result was not stored: " + outcome.problem);
        }
        std::lock_guard<std::mutex> lock(mutex);
        seeded.results.push_back(outcome.record.id);
        if (machine.card == cards[0] && machine.cpu == cpus[0]) seeded.popular = outcome.record.id;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(seeded.results.begin(), seeded.results.end());

  if (options.wide > 0) {
    const std::int32_t card =
        system(storage, "BenchmarkGraphicsCard",
               {field("Name", "Wide card"), field("ProductID", "0x0"), field("VendorID", "0x0"),
                field("SubProductID", "0x0"), field("SubVendorID", "0x1")});
    std::mt19937 random(7);
    const Machine machine{cpus.back(), boards.back(), systems.back(), card, libraries};
    for (int i = 0; i < options.wide; ++i) {
      seeded.wide.push_back(
          storage.create(wideRecord(machine, who, options.wideFields, random)).record.id);
    }
  }
  return seeded;
}

// The results written inside PostgreSQL by a few statements: the same members as
// resultRecord() with rates drawn there, over the records seed() made, favouring the first
// cards, processors and systems. Returns the new results' IDs, lowest and highest.
std::pair<std::int32_t, std::int32_t> bulkSeed(const std::string& url, int count) {
  const auto c = server::openPostgresConnection(url);
  const auto one = [&](const std::string& sql) {
    const auto rows = c->run(sql, {});
    return rows.empty() ? std::string() : rows[0][0].value_or("");
  };
  const std::int64_t base = std::stoll(one("SELECT max(id) FROM records"));
  c->script(
      "CREATE TEMP TABLE ids (kind text, n integer, id integer);"
      "INSERT INTO ids SELECT type, row_number() OVER (PARTITION BY type ORDER BY id) - 1, id "
      "FROM records WHERE type IN ('BenchmarkCPU', 'BenchmarkMotherboard', "
      "'BenchmarkGraphicsCard', 'BenchmarkOperatingSystemVersion', 'BenchmarkLibraryVersion');"
      "CREATE TEMP TABLE counts AS SELECT kind, count(*)::integer AS total FROM ids GROUP BY "
      "kind;");
  // Drawn with weight about 1/(i+1): the integer part of total^u, less one, for u uniform.
  const auto pick = [](const char* kind, const char* draw, const char* alias) {
    const std::string a = alias;
    return std::string(" JOIN counts t") + a + " ON t" + a + ".kind = '" + kind + "' JOIN ids " +
           a + " ON " + a + ".kind = '" + kind + "' AND " + a + ".n = least(floor(power(t" + a +
           ".total, d." + draw + "))::integer - 1, t" + a + ".total - 1)";
  };
  const std::string b = std::to_string(base);
  c->script(
      "CREATE TEMP TABLE draws AS SELECT g, random() AS u1, random() AS u2, random() AS u3 "
      "FROM generate_series(1, " +
      std::to_string(count) + ") g;");
  c->script("CREATE TEMP TABLE picks AS SELECT " + b +
            " + d.g AS id, d.g, cpu.id AS cpu, os.id AS os, card.id AS card FROM draws d" +
            pick("BenchmarkCPU", "u1", "cpu") +
            pick("BenchmarkOperatingSystemVersion", "u2", "os") +
            pick("BenchmarkGraphicsCard", "u3", "card") + ";");
  c->script(
      "INSERT INTO records (id, type, created_at) SELECT id, 'KeelsonResult', "
      "to_char(timestamp '2024-01-01' + g * interval '10 seconds', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM picks;"
      "SELECT setval(pg_get_serial_sequence('records', 'id'), (SELECT max(id) FROM records));");
  // The members in resultRecord()'s order: system fields, figures, references.
  std::string figures =
      "VALUES ('ProcessorVersion', 0, 'family 6 model 167'), "
      "('ProcessorClockSpeed', 0, '2600000000'), ('RAMSize', 0, '25273024512'), "
      "('DisplayWidth', 0, '1920'), ('DisplayHeight', 0, '1080'), "
      "('BitsPerPixel', 0, '32')";
  for (const char* name : {"CopyToVRAM_MiB_s", "WritePixelArray_MiB_s", "CopyFromVRAM_MiB_s",
                           "ReadPixelArray_MiB_s"}) {
    figures += std::string(", ('") + name + "', 3000, NULL)";
  }
  for (const char* prefix :
       {"FillRect_", "BlitRect_", "OverlappedBlitRect_", "Composite_", "CompositeSrcMask_"}) {
    for (int size : {16, 32, 64, 128, 256}) {
      const std::string square = std::to_string(size) + "x" + std::to_string(size);
      const double rate = 1000.0 * size / 16.0;
      figures += ", ('" + std::string(prefix) + square + "_Ops_s', " +
                 number(rate * 1e6 / (size * size)) + ", NULL), ('" + prefix + square + "_MP_s', " +
                 number(rate) + ", NULL)";
    }
  }
  figures += ", ('Random_Ops_s', 75000, NULL), ('Random_MP_s', 1600, NULL)";
  c->script(
      "CREATE TEMP TABLE template (name text, rate double precision, fixed text, "
      "ordinal serial);"
      "INSERT INTO template (name, rate, fixed) " +
      figures +
      ";"
      "INSERT INTO record_members (record_id, ordinal, kind, name, value) SELECT p.id, "
      "t.ordinal, 'field', t.name, coalesce(t.fixed, (t.rate * (0.8 + random() * "
      "0.45))::real::text) "
      "FROM picks p CROSS JOIN template t;"
      "INSERT INTO record_members (record_id, ordinal, kind, name, target_id) "
      "SELECT p.id, 1000 + x.k, 'reference', x.name, x.target FROM picks p CROSS JOIN LATERAL "
      "(VALUES (0, 'Processor', p.cpu), (1, 'OperatingSystem', p.os), (2, 'GraphicsCard', p.card)) "
      "AS x(k, name, target);");
  // The results' rows with what the list shows, as the storage stores them: the names of the
  // records they refer to, the mode and display their members give, and the geometric mean of
  // their rates (the fields ending in _MiB_s or _MP_s).
  const auto name = [](const std::string& record, const char* field) {
    return "(SELECT n.value FROM record_members n WHERE n.record_id = " + record +
           " AND n.kind = 'field' AND n.name = '" + field + "' ORDER BY n.ordinal LIMIT 1)";
  };
  c->script(
      "CREATE TEMP TABLE labels AS SELECT i.id, " + name("i.id", "Name") +
      " AS name FROM ids i WHERE i.kind IN ('BenchmarkCPU', 'BenchmarkGraphicsCard');"
      "INSERT INTO labels SELECT i.id, " +
      name("(SELECT o.target_id FROM record_members o WHERE o.record_id = i.id AND o.kind = "
           "'reference' AND o.name = 'OperatingSystem')",
           "Name") +
      " || ' ' || " + name("i.id", "OSVersion") +
      " FROM ids i WHERE i.kind = 'BenchmarkOperatingSystemVersion';"
      "CREATE TEMP TABLE overalls AS SELECT record_id, exp(avg(ln(value::double precision))) AS "
      "overall FROM record_members WHERE record_id > " +
      b +
      " AND kind = 'field' AND (name LIKE '%\\_MiB\\_s' OR name LIKE '%\\_MP\\_s') GROUP BY "
      "record_id;"
      "INSERT INTO results (record_id, submitter_key, submitter, created_at, processor_id, "
      "operating_system_id, graphics_card_id, display_mode, card_name, processor_name, "
      "system_name, mode_name, display_name, overall) SELECT p.id, (SELECT min(id) FROM "
      "client_keys), 'perf', r.created_at, p.cpu, p.os, p.card, '1920x1080x32 unknown', "
      "card.name, cpu.name, os.name, '1920x1080x32', 'unknown', o.overall FROM picks p JOIN "
      "records r ON r.id = p.id JOIN labels card ON card.id = p.card JOIN labels cpu ON cpu.id = "
      "p.cpu JOIN labels os ON os.id = p.os LEFT JOIN overalls o ON o.record_id = p.id;"
      "DELETE FROM result_counts; DELETE FROM set_counts;" +
      server::kFillListCounts + ";" + server::kFillSetCounts + ";ANALYZE;");
  return {static_cast<std::int32_t>(base + 1), static_cast<std::int32_t>(base + count)};
}

struct Timing {
  double median, p95, slowest;
};

template <typename F>
Timing timeWork(F work, int repeat) {
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

// The process's resident memory (VmRSS) in KiB; -1 when it cannot be read.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

server::ApiRequest requestFor(const std::string& target) {
  server::ApiRequest request;
  request.method = "GET";
  const std::size_t mark = target.find('?');
  request.path = target.substr(0, mark);
  if (mark != std::string::npos) request.query = target.substr(mark + 1);
  return request;
}

// Where the link of that text on a page leads, as a request names it.
std::string linkOn(const server::Pages& pages, const std::string& target, const std::string& text) {
  const std::string html = pages.handle(requestFor(target)).body;
  const std::size_t end = html.find("\">" + text + "</a>");
  if (end == std::string::npos) throw std::runtime_error(target + " has no link " + text);
  const std::size_t start = html.rfind("href=\"", end) + 6;
  std::string link = html.substr(start, end - start);
  for (std::size_t at = link.find("&amp;"); at != std::string::npos;
       at = link.find("&amp;", at + 1)) {
    link.erase(at + 1, 4);
  }
  return link;
}

Timing timeRequests(const server::Pages& pages, const std::vector<std::string>& targets,
                    int repeat) {
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    const std::string& target = targets[static_cast<std::size_t>(i) % targets.size()];
    const server::ApiRequest request = requestFor(target);
    const auto start = Clock::now();
    const server::ApiResponse response = pages.handle(request);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (response.status != 200) {
      throw std::runtime_error(target + " answered " + std::to_string(response.status) + ": " +
                               response.body.substr(0, 300));
    }
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

// The plan of a statement; on PostgreSQL as it ran (EXPLAIN ANALYZE, on `analyzer`).
void printPlan(server::Storage& storage, const std::string& what,
               const server::SqlStatement& statement, server::SqlConnection* analyzer = nullptr) {
  std::cout << "\n" << what << ":\n";
  if (analyzer != nullptr) {
    for (const auto& row :
         analyzer->run("EXPLAIN (ANALYZE, BUFFERS) " + statement.sql, statement.params)) {
      std::cout << "    " << row.at(0).value_or("") << "\n";
    }
    return;
  }
  for (const std::string& line : storage.queryPlan(statement)) std::cout << "    " << line << "\n";
}

// A temporary directory, removed with everything in it.
struct ScratchDirectory {
  std::filesystem::path path;
  ScratchDirectory() {
    std::string name = (std::filesystem::temp_directory_path() / "keelson-perf.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + name);
    path = name;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

int run(Options options) {
  const ScratchDirectory directory;
  std::string url = options.database;
  std::string dropName;
  if (options.seeded) {
    if (url.rfind("postgres", 0) != 0) throw std::runtime_error("--seeded needs --database");
  } else if (url.empty()) {
    url = "sqlite:" + (directory.path / "results.db").string();
  } else if (url.rfind("postgres", 0) == 0) {
    // A database of its own in the cluster, dropped at the end.
    dropName = "keelson_perf_" + std::to_string(::getpid());
    server::openPostgresConnection(url)->script("CREATE DATABASE " + dropName);
    const std::size_t at = url.find("@/postgres?");
    if (at == std::string::npos)
      throw std::runtime_error("give the cluster's URL ending @/postgres?host=...");
    url = url.substr(0, at) + "@/" + dropName + "?" + url.substr(at + 11);
  }
  const std::string cluster = options.database;
  struct Dropper {
    std::string cluster, name;
    ~Dropper() {
      if (name.empty()) return;
      try {
        server::openPostgresConnection(cluster)->script("DROP DATABASE IF EXISTS " + name +
                                                        " WITH (FORCE)");
      } catch (...) {
      }
    }
  } dropper{cluster, dropName};

  server::StorageOptions storageOptions;
  storageOptions.create = true;
  auto storage = server::Storage::open(*server::parseDatabaseUrl(url), storageOptions);
  std::cout << (options.seeded ? "Seeded before: " : "Seeding ")
            << (options.seeded ? std::string() : std::to_string(options.results) + " results into ")
            << storage->description() << " ..." << std::flush;
  if (options.bulk && url.rfind("postgres", 0) != 0) {
    throw std::runtime_error("--bulk needs a PostgreSQL --database");
  }
  const auto seedStart = Clock::now();
  Seeded seeded = options.seeded ? Seeded{} : seed(*storage, options);
  if (options.bulk || options.seeded) {
    std::int32_t low = 0, high = 0;
    if (options.seeded) {
      const auto rows = server::openPostgresConnection(url)->run(
          "SELECT count(*), min(record_id), max(record_id) FROM results", {});
      options.results = std::stoi(rows.at(0).at(0).value_or("0"));
      low = std::stoi(rows.at(0).at(1).value_or("0"));
      high = std::stoi(rows.at(0).at(2).value_or("0"));
    } else {
      std::tie(low, high) = bulkSeed(url, options.results);
    }
    for (std::int32_t id = low; id <= high; id += std::max(1, options.results / 20000)) {
      seeded.results.push_back(id);
    }
    // The newest result of the most popular card and processor, for its page.
    const auto rows = server::openPostgresConnection(url)->run(
        "SELECT max(record_id) FROM results WHERE graphics_card_id = (SELECT min(id) FROM records "
        "WHERE type = 'BenchmarkGraphicsCard') AND processor_id = (SELECT min(id) FROM records "
        "WHERE type = 'BenchmarkCPU')",
        {});
    seeded.popular = static_cast<std::int32_t>(std::stoll(rows.at(0).at(0).value_or("0")));
  }
  std::cout << " " << std::chrono::duration<double>(Clock::now() - seedStart).count() << " s\n";
  if (url.rfind("postgres", 0) == 0) {
    server::openPostgresConnection(url)->script("ANALYZE");
  }

  if (options.bulk && options.results <= 20000) {
    const auto problems = storage->integrityProblems();
    std::cout << "check after the bulk seeding: "
              << (problems.empty() ? std::string("sound") : problems.front()) << "\n";
  }
  if (!options.goFile.empty()) {
    std::cout << "waiting for " << options.goFile << " ..." << std::endl;
    while (!std::filesystem::exists(options.goFile)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  const server::Pages pages(*storage);
  const std::string result = "/Benchmark/Keelson/Result/";
  // A page three quarters down the list, and the last one.
  const std::size_t listed = static_cast<std::size_t>(options.results + options.wide);
  const std::size_t listPages = (listed + 49) / 50;
  const std::string deep = std::to_string(std::max<std::size_t>(1, listPages * 3 / 4));
  const std::string last = std::to_string(std::max<std::size_t>(1, listPages));
  std::vector<std::string> someResults;
  for (std::size_t i = 0; i < seeded.results.size(); i += seeded.results.size() / 97 + 1) {
    someResults.push_back(result + std::to_string(seeded.results[i]));
  }
  // The same results against the median of their processor's set.
  std::vector<std::string> someMedians;
  for (const std::string& page : someResults) someMedians.push_back(page + "/Median/processor");
  std::string eight;
  for (std::size_t i = 0; i < 8; ++i) {
    eight += (i ? "," : "") + std::to_string(seeded.results[i * 13]);
  }
  const std::string popular = result + std::to_string(seeded.popular);
  // The deep page as the next link of the page before it and the previous link of the page
  // after it lead to it (read once here, untimed).
  const std::string list = "/Benchmark/Keelson/Results?";
  const std::string pageBefore = std::to_string(std::max<std::size_t>(1, std::stoul(deep) - 1));
  const std::string pageAfter = std::to_string(std::stoul(deep) + 1);
  const auto next = [&](const std::string& query) {
    return linkOn(pages, list + query + "page=" + pageBefore, "Next");
  };
  const auto previous = [&](const std::string& query) {
    return linkOn(pages, list + query + "page=" + pageAfter, "Previous");
  };

  // The first request finds no system record in memory yet.
  const Timing first = timeRequests(pages, {popular}, 1);
  std::printf("\nTimes in ms (median / 95th percentile / slowest of %d requests):\n",
              options.repeat);
  std::printf("  %-58s %8.2f (first request after start)\n", "result page, most popular card",
              first.median);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"result page, most popular card and processor", {popular}},
      {"result page, results spread over the database", someResults},
      {"against the median of its set, most popular card", {popular + "/Median/card"}},
      {"against the median of its set, results spread over the database", someMedians},
      {"result JSON", {popular + ".json"}},
      {"results list, first page", {"/Benchmark/Keelson/Results"}},
      {"results list, page 150 of 200", {"/Benchmark/Keelson/Results?page=150"}},
      {"results list, sorted by card", {"/Benchmark/Keelson/Results?sort=card&order=asc"}},
      {"results list, sorted by system, page 100",
       {"/Benchmark/Keelson/Results?sort=os&order=desc&page=100"}},
      {"results list, one card and a month",
       {"/Benchmark/Keelson/Results?card=Card+0&from=2000-01-01&to=2999-12-31"}},
      {"results list, page " + deep + " of " + last, {"/Benchmark/Keelson/Results?page=" + deep}},
      {"results list, last page", {"/Benchmark/Keelson/Results?page=" + last}},
      {"results list, sorted by card, page " + deep,
       {"/Benchmark/Keelson/Results?sort=card&order=desc&page=" + deep}},
      {"results list, sorted by processor", {"/Benchmark/Keelson/Results?sort=processor"}},
      {"results list, sorted by processor, page " + deep,
       {"/Benchmark/Keelson/Results?sort=processor&order=asc&page=" + deep}},
      {"results list, sorted by system, page " + deep,
       {"/Benchmark/Keelson/Results?sort=os&order=asc&page=" + deep}},
      {"results list, page " + deep + " by the next link", {next("")}},
      {"results list, page " + deep + " by the previous link", {previous("")}},
      {"results list, sorted by card, page " + deep + " by the next link",
       {next("sort=card&order=desc&")}},
      {"results list, sorted by card, page " + deep + " by the previous link",
       {previous("sort=card&order=desc&")}},
      {"results list, sorted by processor, page " + deep + " by the next link",
       {next("sort=processor&order=asc&")}},
      {"results list, sorted by system, page " + deep + " by the next link",
       {next("sort=os&order=asc&")}},
      {"results list, one mode", {"/Benchmark/Keelson/Results?mode=1920x1080x32"}},
      {"results list, one card", {"/Benchmark/Keelson/Results?card=Card+0"}},
      {"results list, one processor", {"/Benchmark/Keelson/Results?processor=Processor+0"}},
      {"results list, one system", {"/Benchmark/Keelson/Results?os=Linux+6.0"}},
      {"results list, one month", {"/Benchmark/Keelson/Results?from=2024-02-01&to=2024-03-01"}},
      {"results list, one mode and display, sorted by card",
       {"/Benchmark/Keelson/Results?mode=1920x1080x32&display=" +
        std::string(options.bulk || options.seeded ? "unknown" : "X11") + "&sort=card"}},
      {"comparison of 2 results",
       {"/Benchmark/Keelson/Compare/" + std::to_string(seeded.results[0]) + "," +
        std::to_string(seeded.results[1])}},
      {"comparison of 8 results", {"/Benchmark/Keelson/Compare/" + eight}},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> all(std::begin(cases),
                                                                    std::end(cases));
  if (!seeded.wide.empty()) {
    const std::string wide = result + std::to_string(seeded.wide.back());
    std::string wideEight;
    for (std::size_t i = 0; i < 8 && i < seeded.wide.size(); ++i) {
      wideEight += (i ? "," : "") + std::to_string(seeded.wide[i]);
    }
    const std::string fields = std::to_string(options.wideFields);
    all.push_back({"result page, card of " + std::to_string(seeded.wide.size()) + " results of " +
                       fields + " fields",
                   {wide}});
    all.push_back({"result JSON, " + fields + " fields", {wide + ".json"}});
    all.push_back({"comparison of 8 results of " + fields + " fields",
                   {"/Benchmark/Keelson/Compare/" + wideEight}});
  }
  // The bare reference: a fixed piece of work without the database, timed the same way.
  const Timing bare =
      timeWork([] { server::sha256Hex(std::string(1 << 20, 'k')); }, options.repeat);
  std::printf("  %-58s %8.2f %8.2f %8.2f  (ratio to it)\n", "bare reference: SHA-256 of 1 MiB",
              bare.median, bare.p95, bare.slowest);
  for (const auto& [what, targets] : all) {
    const Timing t = timeRequests(pages, targets, options.repeat);
    std::printf("  %-58s %8.2f %8.2f %8.2f  %8.2f\n", what.c_str(), t.median, t.p95, t.slowest,
                t.median / bare.median);
  }

  // Memory over many page loads of every kind: it should stay where the first round left it.
  std::vector<std::string> mixed;
  for (const auto& [what, targets] : all) mixed.insert(mixed.end(), targets.begin(), targets.end());
  timeRequests(pages, mixed, static_cast<int>(mixed.size()));
  const long before = residentKiB();
  const Timing loads = timeRequests(pages, mixed, options.loads);
  const long after = residentKiB();
  std::printf(
      "\nResident memory over %d page loads of every kind (median %.2f ms): %ld KiB "
      "before, %ld KiB after (%+ld KiB)\n",
      options.loads, loads.median, before, after, after - before);

  // The rows of the deep pages alone, without the count and the records: the statement that
  // steps over the rows before the page (read from the list's nearer end) against the stretches
  // read from the place of the page before it, on a connection of their own.
  const bool postgres = url.rfind("postgres", 0) == 0;
  const std::unique_ptr<server::SqlConnection> direct =
      postgres ? server::openPostgresConnection(url)
               : server::openSqliteConnection(url.substr(7), server::SqliteOpen::ReadOnly);
  const std::size_t deepPage = std::stoul(deep);
  struct DeepList {
    const char* what;
    std::optional<server::ResultLink> orderBy;
    bool descending;
  };
  const DeepList deepLists[] = {{"by date", std::nullopt, true},
                                {"sorted by card", server::ResultLink::GraphicsCard, true},
                                {"sorted by processor", server::ResultLink::Processor, false},
                                {"sorted by system", server::ResultLink::OperatingSystem, false}};
  // The list's query for a page by number, as the storage reads it (from the nearer end), and
  // whether it is read from the end.
  const auto byNumber = [&](const DeepList& order, std::size_t page) {
    server::ResultListQuery q;
    q.orderBy = order.orderBy;
    q.descending = order.descending;
    q.offset = (page - 1) * 50;
    const std::size_t end = std::min(listed, q.offset + q.limit);
    const bool fromTheEnd = q.offset > listed - end;
    if (fromTheEnd) {
      q.limit = end - q.offset;
      q.offset = listed - end;
    }
    return std::pair(q, fromTheEnd);
  };
  // The same page from the place of the page before it.
  const auto byPlace = [&](const DeepList& order) {
    server::ResultListQuery q;
    q.orderBy = order.orderBy;
    q.descending = order.descending;
    q.offset = (deepPage - 2) * 50;
    q.after = storage->listResults(q).last;
    return q;
  };
  std::printf("\nThe rows of page %s alone, ms (median / 95th percentile / slowest of %d):\n",
              deep.c_str(), options.repeat);
  for (const DeepList& order : deepLists) {
    const auto [q, fromTheEnd] = byNumber(order, deepPage);
    const server::SqlStatement offset = server::resultListStatement(q, fromTheEnd);
    const Timing stepped =
        timeWork([&] { direct->run(offset.sql, offset.params); }, options.repeat);
    const std::vector<server::SqlStatement> stretches =
        server::resultListKeyStatements(byPlace(order), !postgres);
    const Timing placed = timeWork(
        [&] {
          std::size_t rows = 0;
          for (server::SqlStatement part : stretches) {
            if (rows >= 50) break;
            part.params.back() = static_cast<std::int64_t>(50 - rows);
            rows += direct->run(part.sql, part.params).size();
          }
        },
        options.repeat);
    std::printf("  %-20s by offset %8.2f %8.2f %8.2f  from the place %8.2f %8.2f %8.2f\n",
                order.what, stepped.median, stepped.p95, stepped.slowest, placed.median, placed.p95,
                placed.slowest);
  }

  std::unique_ptr<server::SqlConnection> analyzer;
  if (postgres) analyzer = server::openPostgresConnection(url);
  for (const DeepList& order : deepLists) {
    int part = 0;
    for (const server::SqlStatement& stretch :
         server::resultListKeyStatements(byPlace(order), !postgres)) {
      printPlan(*storage,
                std::string("results list, ") + order.what + ", page " + deep +
                    " from the place of the page before it, stretch " + std::to_string(++part),
                stretch, analyzer.get());
    }
  }
  const auto listPlan = [&](const std::string& what, std::optional<server::ResultLink> orderBy,
                            bool descending, std::size_t page, server::ResultFilter filter = {}) {
    server::ResultListQuery q;
    q.orderBy = orderBy;
    q.descending = descending;
    q.offset = (page - 1) * 50;
    q.filter = filter;
    // As the storage reads a page of the list's second half: from its end.
    const std::size_t end = std::min(listed, q.offset + q.limit);
    const bool fromTheEnd = q.offset > listed - end;
    if (fromTheEnd) {
      q.limit = end - q.offset;
      q.offset = listed - end;
    }
    printPlan(*storage, what + (fromTheEnd ? " (read from the end)" : ""),
              server::resultListStatement(q, fromTheEnd), analyzer.get());
  };
  listPlan("results list, newest first", std::nullopt, true, 1);
  listPlan("results list, page " + deep, std::nullopt, true, deepPage);
  printPlan(*storage, "results list, count", server::resultCountStatement({}), analyzer.get());
  listPlan("results list, sorted by card", server::ResultLink::GraphicsCard, false, 1);
  listPlan("results list, sorted by card, page " + deep, server::ResultLink::GraphicsCard, true,
           deepPage);
  listPlan("results list, sorted by system, page 100", server::ResultLink::OperatingSystem, true,
           100);
  server::ResultFilter mode;
  mode.mode = "1920x1080x32";
  listPlan("results list, one mode", std::nullopt, true, 1, mode);
  printPlan(*storage, "results list, one mode, count", server::resultCountStatement(mode),
            analyzer.get());
  const auto loaded = storage->records({seeded.popular});
  const auto& popularRecord = loaded.at(seeded.popular);
  std::int32_t card = 0;
  std::int32_t cpu = 0;
  for (const Member& member : popularRecord.members) {
    if (member.name == "GraphicsCard") card = member.target;
    if (member.name == "Processor") cpu = member.target;
  }
  server::ResultListQuery oneCard;
  oneCard.filter.cardName = "Card 0";
  oneCard.filter.from = "2000-01-01";
  oneCard.filter.to = "2999-12-31";
  printPlan(*storage, "results list, one card and dates", server::resultListStatement(oneCard),
            analyzer.get());
  printPlan(*storage, "results list, one card and dates, count",
            server::resultCountStatement(oneCard.filter), analyzer.get());
  // The counts the other filters make, each alone: they count rows through their indexes.
  server::ResultFilter oneName;
  oneName.cardName = "Card 0";
  printPlan(*storage, "results list, one card, count", server::resultCountStatement(oneName),
            analyzer.get());
  oneName = {};
  oneName.processorName = "Processor 0";
  printPlan(*storage, "results list, one processor, count", server::resultCountStatement(oneName),
            analyzer.get());
  oneName = {};
  oneName.systemName = "Linux 6.0";
  printPlan(*storage, "results list, one system, count", server::resultCountStatement(oneName),
            analyzer.get());
  oneName = {};
  oneName.from = "2024-02-01";
  oneName.to = "2024-03-01";
  printPlan(*storage, "results list, one month, count", server::resultCountStatement(oneName),
            analyzer.get());
  printPlan(*storage, "list filter choices (cards)",
            server::listChoicesStatement(server::ListChoice::Card, 301), analyzer.get());
  // As the result page asks: the others of the same display mode.
  const std::string popularMode = storage->resultSummary(seeded.popular)->displayMode;
  printPlan(*storage, "standing, other results of the card: count",
            server::sharedCountStatement(server::ResultLink::GraphicsCard, card, seeded.popular,
                                         popularMode),
            analyzer.get());
  printPlan(
      *storage, "standing, other results of the processor: count",
      server::sharedCountStatement(server::ResultLink::Processor, cpu, seeded.popular, popularMode),
      analyzer.get());
  printPlan(*storage, "standing, other results of the card: the newest 100 (the pages' read)",
            server::sharedIdsStatement(server::ResultLink::GraphicsCard, card, seeded.popular, 100,
                                       popularMode),
            analyzer.get());
  printPlan(*storage, "standing, other results of the card: figures of the newest 100",
            server::sharedFiguresStatement(server::ResultLink::GraphicsCard, card, seeded.popular,
                                           100, 10000, popularMode),
            analyzer.get());
  printPlan(*storage, "standing, other results of the processor: figures of the newest 100",
            server::sharedFiguresStatement(server::ResultLink::Processor, cpu, seeded.popular, 100,
                                           10000, popularMode),
            analyzer.get());
  const auto shared =
      storage->sharedResults(server::ResultLink::GraphicsCard, card, seeded.popular, 0, 0);
  std::cout << "\nThe most popular card has " << shared.total + 1 << " of the " << options.results
            << " results.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::cerr << "perf_result_pages: " << error.what() << "\n";
    return 1;
  }
}
