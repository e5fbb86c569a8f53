// The single error type of the core library, and Result<T>, the value-or-error every fallible
// operation returns.
//
// Error is one shared pointer to an immutable payload: cheap to move and copy, and a Result<void>
// that succeeded is a null pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tbx::error {

// The eleven kinds, in this order.
enum class ErrorKind : std::uint8_t {
  CustomError,
  CsvError,
  JsonError,
  IoError,
  ColumnarError,
  ArrowError,
  ParquetError,
  InputError,
  OutputError,
  DuckDBError,
  ExcelError,
};

std::string_view kind_name(ErrorKind kind);

// Appends `s` in double quotes with backslash escapes (\" \\ \n \r \t \0, \u{..} for other
// control bytes): the text form of a string inside every debug form.
void append_debug_string(std::string& out, std::string_view s);

// An operating-system input/output error: errno and its text (message without the code).
struct IoErrorInfo {
  int code = 0;         // errno; 0 when the error does not come from the OS
  std::string message;  // e.g. "No such file or directory"
  // "No such file or directory (os error 2)"; the message alone when code is 0.
  std::string display() const;
};

// An error of the JSON reader or writer: a message with a position, or a wrapped I/O error.
struct JsonErrorInfo {
  std::string message;
  std::uint64_t line = 0;    // 0 and 0: no position
  std::uint64_t column = 0;
  bool is_io = false;        // when set, `io` is the error and `message` is unused
  IoErrorInfo io;
  // The message, then " at line L column C" when it has a position.
  std::string display() const;
};

class Error {
 public:
  static Error custom(std::string text);
  static Error csv(std::string text);          // CSV parser/writer error (its own text)
  static Error json(JsonErrorInfo info);
  static Error json(std::string message, std::uint64_t line = 0, std::uint64_t column = 0);
  static Error io(IoErrorInfo info);
  static Error io(int code, std::string message);
  static Error io_errno(int code);             // text from strerror
  static Error columnar(std::string text);
  static Error arrow(std::string text);
  static Error parquet(std::string text);
  static Error input(std::string text);
  static Error output_text(std::string text);
  static Error duckdb(std::string text);
  static Error excel(std::string text);
  // OutputError holding the display text of `inner` (prefixes nest).
  static Error output(const Error& inner);

  ErrorKind kind() const;
  // The payload's own text: the text of the text kinds, the library error's text otherwise.
  const std::string& message() const;
  // Set for JsonError.
  const JsonErrorInfo* json_info() const;
  // Set for IoError (and for a JsonError that wraps one).
  const IoErrorInfo* io_info() const;

  // What the user sees: the kind's prefix (for the last five kinds) and the payload text.
  std::string display() const;
  // Kind name and payload in parentheses, e.g. CustomError("Expected object").
  std::string debug() const;
  // A JSON string literal holding the display text.
  std::string to_json() const;

  bool operator==(const Error& other) const;

  // The null error, held only by a Result<void> that succeeded; nothing else may hold one.
  Error() = default;
  bool is_null() const { return p_ == nullptr; }

  struct Payload;  // defined in error.cpp
  explicit Error(std::shared_ptr<const Payload> p) : p_(std::move(p)) {}

 private:
  std::shared_ptr<const Payload> p_;
};

// A display-text sink for the rare caller that streams errors.
inline std::string to_string(const Error& e) { return e.display(); }

}  // namespace tbx::error

namespace tbx {

using error::Error;

// Result<T>: a T or an Error, with the parts of std::expected this code base uses
// (GCC's std::expected is not available to the clang that builds the fuzzers).
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT: implicit by design
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  template <class... A>
  explicit Result(std::in_place_t, A&&... a) : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return *std::get_if<0>(&v_); }
  const T& operator*() const& { return *std::get_if<0>(&v_); }
  T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::move(std::get<0>(v_)); }
  const Error& error() const& { return *std::get_if<1>(&v_); }
  Error&& error() && { return std::move(*std::get_if<1>(&v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT: implicit by design
  bool has_value() const { return e_.is_null(); }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {}
  const Error& error() const& { return e_; }
  Error&& error() && { return std::move(e_); }

 private:
  Error e_;
};

inline Result<void> ok() { return {}; }

}  // namespace tbx

#define TBX_CAT2_(a, b) a##b
#define TBX_CAT_(a, b) TBX_CAT2_(a, b)
// TBX_TRY(auto x, f()); : returns f()'s error from the enclosing function, else binds its value.
#define TBX_TRY(decl, expr)                                                   \
  auto TBX_CAT_(tbx_try_, __LINE__) = (expr);                                 \
  if (!TBX_CAT_(tbx_try_, __LINE__)) return std::move(TBX_CAT_(tbx_try_, __LINE__)).error(); \
  decl = std::move(*TBX_CAT_(tbx_try_, __LINE__))
// TBX_TRY_VOID(f()); : returns f()'s error from the enclosing function.
#define TBX_TRY_VOID(expr)                                                    \
  do {                                                                        \
    auto tbx_try_void_ = (expr);                                              \
    if (!tbx_try_void_) return std::move(tbx_try_void_).error();              \
  } while (0)
