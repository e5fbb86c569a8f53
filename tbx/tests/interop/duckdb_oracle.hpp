// DuckDB as an independent Parquet implementation: runs SQL, writes Parquet files with COPY, and
// reads query results through the Arrow C data interface into Values for comparison.
#pragma once

#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow/mapping.hpp"
#include "columnar/c_data.hpp"
#include "reader/value.hpp"

namespace tbx::testing {

class DuckDbOracle {
 public:
  DuckDbOracle() {
    EXPECT_EQ(duckdb_open(nullptr, &db_), DuckDBSuccess);
    EXPECT_EQ(duckdb_connect(db_, &con_), DuckDBSuccess);
  }
  ~DuckDbOracle() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  DuckDbOracle(const DuckDbOracle&) = delete;
  DuckDbOracle& operator=(const DuckDbOracle&) = delete;

  // Runs SQL; the error text, or "" on success.
  std::string exec(const std::string& sql) {
    duckdb_result res;
    std::string err;
    if (duckdb_query(con_, sql.c_str(), &res) != DuckDBSuccess) err = duckdb_result_error(&res);
    duckdb_destroy_result(&res);
    return err;
  }

  // The rows of a query as Object values (through Arrow, as the program reads its results).
  std::vector<reader::Value> rows(const std::string& sql) {
    std::vector<reader::Value> out;
    duckdb_arrow res;
    if (duckdb_query_arrow(con_, sql.c_str(), &res) != DuckDBSuccess) {
      ADD_FAILURE() << duckdb_query_arrow_error(res) << "\n" << sql;
      duckdb_destroy_arrow(&res);
      return out;
    }
    ArrowSchema schema{};
    auto* sp = &schema;
    EXPECT_EQ(duckdb_query_arrow_schema(res, reinterpret_cast<duckdb_arrow_schema*>(&sp)), DuckDBSuccess);
    auto s = columnar::import_schema(&schema);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
    if (!s) {
      duckdb_destroy_arrow(&res);
      return out;
    }
    auto type = columnar::DataType::struct_(s->fields);
    arrow::ValueDecoder dec(*type);
    for (;;) {
      ArrowArray array{};
      auto* ap = &array;
      if (duckdb_query_arrow_array(res, reinterpret_cast<duckdb_arrow_array*>(&ap)) != DuckDBSuccess) break;
      if (array.release == nullptr || array.length == 0) {
        if (array.release) array.release(&array);
        break;
      }
      auto a = columnar::import_array(&array, type);
      EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().display());
      if (!a) break;
      for (std::int64_t i = 0; i < (*a)->length(); ++i) {
        auto v = dec.get(**a, i);
        EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().display());
        if (v) out.push_back(std::move(*v));
      }
    }
    duckdb_destroy_arrow(&res);
    return out;
  }

  // The first column of the first row as text.
  std::string scalar(const std::string& sql) {
    duckdb_result res;
    std::string out;
    if (duckdb_query(con_, sql.c_str(), &res) == DuckDBSuccess && duckdb_row_count(&res) > 0) {
      char* v = duckdb_value_varchar(&res, 0, 0);
      if (v) out = v;
      duckdb_free(v);
    } else {
      out = std::string("error: ") + duckdb_result_error(&res);
    }
    duckdb_destroy_result(&res);
    return out;
  }

 private:
  duckdb_database db_;
  duckdb_connection con_;
};

}  // namespace tbx::testing
