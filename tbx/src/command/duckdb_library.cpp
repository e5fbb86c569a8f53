#include "command/duckdb_library.hpp"

#include <dlfcn.h>

#include <string>

namespace tbx::command {

Result<DuckdbApi> load_duckdb_api(std::initializer_list<const char*> libraries) {
  std::string failures;
  void* handle = nullptr;
  for (const char* library : libraries) {
    handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    const char* why = ::dlerror();
    if (!failures.empty()) failures += "; ";
    failures += why ? why : library;
  }
  if (!handle) return Error::duckdb("Failed to load the DuckDB library: " + failures);
  DuckdbApi api;
#define TBX_DUCKDB_RESOLVE(name)                                                    \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, #name));          \
  if (!api.name) {                                                                  \
    ::dlclose(handle);                                                              \
    return Error::duckdb("Failed to load the DuckDB library: no function " #name);  \
  }
  TBX_DUCKDB_FUNCTIONS(TBX_DUCKDB_RESOLVE)
#undef TBX_DUCKDB_RESOLVE
  return api;
}

Result<const DuckdbApi*> duckdb_api() {
  // Loaded once; never changed after (a function-local static is initialised exactly once).
  static const Result<DuckdbApi> api = load_duckdb_api({TBX_DUCKDB_LIBRARY, "libduckdb.so"});
  if (!api) return api.error();
  return &*api;
}

}  // namespace tbx::command
