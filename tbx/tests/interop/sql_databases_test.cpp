// SQL scripts loaded into real databases (sqlite3, a PostgreSQL server, a MariaDB server), the
// rows read back as JSON and compared with the input.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "../writers/support.hpp"
#include "sql/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tbx::testing;
using tbx::reader::DataType;
using tbx::reader::Value;
using tbx::sql::writer::Syntax;

struct Run {
  int status;
  std::string out;
};

// Runs a shell command line (test harness only), capturing standard output and error.
Run sh(const std::string& command) {
  Run r{0, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A directory removed afterwards; owned by nobody when we are root, since the database servers
// refuse to run as root.
struct ServerDir {
  fs::path path;
  std::string as_user;  // command prefix that runs as the directory's owner
  ServerDir() {
    char tmpl[] = "/tmp/tbx-db-XXXXXX";
    path = ::mkdtemp(tmpl);
    if (::geteuid() == 0) {
      sh("chown nobody:nogroup " + path.string());
      as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
    }
  }
  ~ServerDir() { fs::remove_all(path); }
};

bool wait_for(const std::string& probe) {
  for (int i = 0; i < 300; ++i) {
    if (sh(probe).status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The table: every column kind the SQL writer supports, hostile texts and names, and a row of
// nulls.
const char* kTable = "tbl \"`]'";
const char* kText = "'); DROP TABLE t; -- \\ \\' \" \n\t\x01 naïve 日本 </td> ]]> \\end{tabular}";

DataType table_schema() {
  return schema({field("id", DataType::integer(), false), field("flag", DataType::boolean()),
                 field("na\"me`]'", DataType::string()), field("big", DataType::int128()),
                 field("amount", DataType::decimal(10, 2)), field("f", DataType::float64()),
                 field("arr", DataType::array(DataType::string())), field("obj", DataType::object({})),
                 field("ts", DataType::datetime()), field("tm", DataType::time()), field("nul", DataType::null())});
}

std::vector<Value> table_rows() {
  tbx::reader::Object obj;
  obj.insert("k", Value::string("a\\b'"));
  return {
      rec({{"id", Value::integer(1)}, {"flag", Value::boolean(true)}, {"na\"me`]'", Value::string(kText)},
           {"big", Value::int128(static_cast<tbx::int128>(1) << 62)},
           {"amount", Value::decimal(tbx::BigInt(-150), 10, 2)}, {"f", Value::float64(0.1)},
           {"arr", Value::array({Value::integer(1), Value::string("it's")})}, {"obj", Value::object(obj)},
           {"ts", Value::datetime(1704164645000)}, {"tm", Value::time(47109123456789)}}),
      rec({{"id", Value::integer(2)}, {"flag", Value::boolean(false)}, {"na\"me`]'", Value::string("")},
           {"big", Value::int128(-5)}, {"amount", Value::decimal(tbx::BigInt(1234567890), 10, 2)},
           {"f", Value::float64(-1e21)}, {"arr", Value::array({})}, {"obj", Value::object({})},
           {"ts", Value::datetime(-1000)}, {"tm", Value::time(0)}}),
      rec({{"id", Value::integer(3)}, {"f", Value::float64(std::numeric_limits<double>::quiet_NaN())}}),
      rec({{"id", Value::integer(4)}, {"f", Value::float64(std::numeric_limits<double>::infinity())}}),
  };
}

std::string script(Syntax syntax, const fs::path& dir) {
  auto w = capture(
      [syntax](tbx::io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> in) {
        return tbx::sql::writer::write(std::move(out), std::move(in), {syntax, true, kTable});
      },
      std::make_unique<SchemaReader>(table_schema(), table_rows()));
  EXPECT_TRUE(w.result) << w.result.error().display();
  const auto path = dir / "script.sql";
  std::ofstream(path) << w.output;
  ::chmod(path.c_str(), 0644);
  return path.string();
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    auto nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(SqlDatabases, SqliteLoadsTheScript) {
  ServerDir dir;
  const auto sql = script(Syntax::Sqlite, dir.path);
  const auto db = (dir.path / "db.sqlite").string();
  auto load = sh("sqlite3 -bail " + db + " < " + sql);
  ASSERT_EQ(load.status, 0) << load.out;
  auto rows = sh("sqlite3 " + db + " " +
                 quote("SELECT json_array(id, typeof(flag), flag, \"na\"\"me`]'\", big, typeof(big), amount, "
                       "typeof(amount), printf('%!.17g', f), typeof(f), arr, obj, ts, tm, nul) FROM \"tbl \"\"`]'\" "
                       "ORDER BY id"));
  ASSERT_EQ(rows.status, 0) << rows.out;
  EXPECT_EQ(split_lines(rows.out),
            (std::vector<std::string>{
                R"([1,"integer",1,"'); DROP TABLE t; -- \\ \\' \" \n\t\u0001 naïve 日本 </td> ]]> \\end{tabular}",)"
                R"("4611686018427387904","text","-1.50","text","0.10000000000000001","real","[\"1\",\"it's\"]",)"
                R"("{\"k\":\"a\\\\b'\"}","2024-01-02T03:04:05","13:5:9.123456",null])",
                R"([2,"integer",0,"","-5","text","12345678.90","text","-1.0e+21","real","[]","{}",)"
                R"("1969-12-31T23:59:59","0:0:0.000000",null])",
                R"([3,"null",null,null,null,"null",null,"null","0.0","null",null,null,null,null,null])",
                R"([4,"null",null,null,null,"null",null,"null","Inf","real",null,null,null,null,null])",
            }));
}

TEST(SqlDatabases, PostgresLoadsTheScript) {
  ServerDir dir;
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  const auto data = (dir.path / "data").string();
  const int port = free_port();
  auto init = sh(dir.as_user + bin + "initdb -D " + data + " -U tbx --auth=trust -E UTF8 --locale=C.UTF-8");
  ASSERT_EQ(init.status, 0) << init.out;
  auto start = sh(dir.as_user + bin + "pg_ctl -D " + data + " -l " + (dir.path / "log").string() + " -w -o " +
                  quote("-c listen_addresses=127.0.0.1 -p " + std::to_string(port) + " -k " + dir.path.string()) +
                  " start");
  ASSERT_EQ(start.status, 0) << start.out;
  struct Stop {
    std::string cmd;
    ~Stop() { sh(cmd); }
  } stop{dir.as_user + bin + "pg_ctl -D " + data + " -m immediate stop"};

  const std::string psql = "psql -X -h 127.0.0.1 -p " + std::to_string(port) + " -U tbx -d postgres -v ON_ERROR_STOP=1 ";
  const auto sql = script(Syntax::Postgres, dir.path);
  auto load = sh(psql + "-q -f " + sql);
  ASSERT_EQ(load.status, 0) << load.out;
  auto rows = sh(psql + "-At -c " + quote("SELECT row_to_json(t) FROM \"tbl \"\"`]'\" t ORDER BY id"));
  ASSERT_EQ(rows.status, 0) << rows.out;
  EXPECT_EQ(split_lines(rows.out),
            (std::vector<std::string>{
                R"({"id":1,"flag":true,"na\"me`]'":"'); DROP TABLE t; -- \\ \\' \" \n\t\u0001 naïve 日本 </td> ]]> \\end{tabular}",)"
                R"("big":4611686018427387904,"amount":-1.50,"f":0.1,"arr":["1","it's"],"obj":{"k":"a\\b'"},)"
                R"("ts":"2024-01-02T03:04:05","tm":"13:05:09.123456","nul":null})",
                R"({"id":2,"flag":false,"na\"me`]'":"","big":-5,"amount":12345678.90,"f":-1e+21,"arr":[],"obj":{},)"
                R"("ts":"1969-12-31T23:59:59","tm":"00:00:00","nul":null})",
                R"({"id":3,"flag":null,"na\"me`]'":null,"big":null,"amount":null,"f":"NaN","arr":null,"obj":null,)"
                R"("ts":null,"tm":null,"nul":null})",
                R"({"id":4,"flag":null,"na\"me`]'":null,"big":null,"amount":null,"f":"Infinity","arr":null,"obj":null,)"
                R"("ts":null,"tm":null,"nul":null})",
            }));
}

TEST(SqlDatabases, MariadbLoadsTheMysqlScript) {
  ServerDir dir;
  const auto data = (dir.path / "data").string();
  const auto socket = (dir.path / "sock").string();
  auto init = sh(dir.as_user + "mariadb-install-db --no-defaults --datadir=" + data +
                 " --auth-root-authentication-method=normal --skip-test-db");
  ASSERT_EQ(init.status, 0) << init.out;
  const std::string server = dir.as_user + "mariadbd --no-defaults --datadir=" + data + " --socket=" + socket +
                             " --skip-networking --pid-file=" + (dir.path / "pid").string() +
                             " --character-set-server=utf8mb4 --collation-server=utf8mb4_bin --log-error=" +
                             (dir.path / "log").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + server).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  const std::string client = "mariadb --no-defaults --default-character-set=utf8mb4 --socket=" + socket + " -u root ";
  ASSERT_TRUE(wait_for(client + "-e 'SELECT 1'")) << sh("cat " + (dir.path / "log").string()).out;
  ASSERT_EQ(sh(client + "-e 'CREATE DATABASE d'").status, 0);

  const auto sql = script(Syntax::Mysql, dir.path);
  auto load = sh(client + "d < " + sql);
  ASSERT_EQ(load.status, 0) << load.out;
  auto rows = sh(client + "-N -B -r d -e " +
                 quote("SELECT JSON_ARRAY(id, flag, `na\"me``]'`, big, amount, f, arr, obj, ts, tm, nul) "
                       "FROM `tbl \"``]'` ORDER BY id"));
  ASSERT_EQ(rows.status, 0) << rows.out;
  EXPECT_EQ(split_lines(rows.out),
            (std::vector<std::string>{
                R"([1, 1, "'); DROP TABLE t; -- \\ \\' \" \n\t\u0001 naïve 日本 </td> ]]> \\end{tabular}", )"
                R"(4611686018427387904, -1.50, 0.1, ["1","it's"], {"k":"a\\b'"}, )"
                R"("2024-01-02 03:04:05", "13:05:09", null])",
                R"([2, 0, "", -5, 12345678.90, -1e21, [], {}, "1969-12-31 23:59:59", "00:00:00", null])",
                R"([3, null, null, null, null, null, null, null, null, null, null])",
                R"([4, null, null, null, null, null, null, null, null, null, null])",
            }));
}

}  // namespace
