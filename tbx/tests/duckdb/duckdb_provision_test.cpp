#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>

// The provisioned engine loads, is the pinned version and has its Parquet reader built in.
TEST(DuckDB, ProvisionedLibraryIsVersion144WithParquet) {
  EXPECT_STREQ(duckdb_library_version(), "v1.4.4");
  duckdb_database db;
  duckdb_connection con;
  ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result res;
  ASSERT_EQ(duckdb_query(con,
                         "SELECT count(*) FROM duckdb_functions() WHERE function_name = 'parquet_scan'",
                         &res),
            DuckDBSuccess);
  EXPECT_GE(duckdb_value_int64(&res, 0, 0), 1);
  duckdb_destroy_result(&res);
  duckdb_disconnect(&con);
  duckdb_close(&db);
}
