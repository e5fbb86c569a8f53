// The DuckDB side of scripts/bench: copies a CSV file to CSV through DuckDB on one thread, with
// the types inferred from the whole file (sample_size=-1), as a peer to tbx-command; or runs one
// given SQL statement (another COPY) on the same single-threaded database.
// Usage: bench_duckdb_copy <in.csv> <out.csv>
//        bench_duckdb_copy --sql <statement>
#include <duckdb.h>

#include <cstdio>
#include <string>

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <in.csv> <out.csv> | --sql <statement>\n", argv[0]);
    return 2;
  }
  const bool given_sql = std::string(argv[1]) == "--sql";
  duckdb_config config;
  if (duckdb_create_config(&config) != DuckDBSuccess) return 1;
  duckdb_set_config(config, "threads", "1");
  duckdb_database db;
  char* error = nullptr;
  if (duckdb_open_ext(nullptr, &db, config, &error) != DuckDBSuccess) {
    std::fprintf(stderr, "open: %s\n", error ? error : "?");
    duckdb_free(error);
    duckdb_destroy_config(&config);
    return 1;
  }
  duckdb_destroy_config(&config);
  duckdb_connection con;
  if (duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  const std::string sql = given_sql ? std::string(argv[2])
                                    : "COPY (SELECT * FROM read_csv(" + quoted(argv[1]) + ", sample_size=-1)) TO " +
                                          quoted(argv[2]) + " (FORMAT csv, HEADER)";
  duckdb_result result;
  int status = 0;
  if (duckdb_query(con, sql.c_str(), &result) != DuckDBSuccess) {
    std::fprintf(stderr, "%s\n", duckdb_result_error(&result));
    status = 1;
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return status;
}
