// The writers' fast paths into lent room (strings escaped in place, records written member by
// member with their cached keys) against simple references, on edge and random inputs.
#include "serializer/emit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/exact_room_sink.hpp"

namespace tbx::serializer {
namespace {

using reader::Key;
using reader::Object;
using reader::Value;
using support::ExactRoomSink;

// One byte at a time, as the format defines it.
std::string reference_literal(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        else out += ch;
    }
  }
  return out + '"';
}

std::string lent_literal(std::string_view text) {
  ExactRoomSink sink;
  EXPECT_TRUE(jsonlib::emit_string(sink, text).has_value());
  return sink.text;
}

// The copy runs in blocks of 16 and covers shorter rests with overlapping halves of 8 and 4
// bytes: an escape must be found at every place of every length around those sizes, next to
// bytes that are just outside the escaped range.
TEST(EmitIntoLentRoom, EscapeAtEveryPlaceOfEveryLength) {
  const char specials[] = {'"', '\\', '\0', '\x01', '\x1f', '\n', '\t'};
  const char fillers[] = {'a', ' ', '\x7f', '\x80', '\xff', '!', '#', '[', ']'};
  for (std::size_t n = 0; n <= 70; ++n) {
    for (char filler : fillers) {
      const std::string plain(n, filler);
      ASSERT_EQ(lent_literal(plain), reference_literal(plain)) << n;
      for (std::size_t at = 0; at < n; ++at) {
        for (char special : specials) {
          std::string text = plain;
          text[at] = special;
          ASSERT_EQ(lent_literal(text), reference_literal(text)) << n << " " << at;
          text[n - 1 - (at * 7) % n] = '"';  // a second escape, before or after the first
          ASSERT_EQ(lent_literal(text), reference_literal(text)) << n << " " << at;
        }
      }
    }
  }
}

TEST(EmitIntoLentRoom, RandomTexts) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t n = rng() % (round % 100 == 0 ? 1500 : 48);
    // Mostly plain bytes, with escapes at a rate that varies from text to text.
    const unsigned escape_rate = rng() % 8;
    std::string text(n, '\0');
    for (char& c : text) {
      const unsigned r = rng();
      c = r % 16 < escape_rate ? "\"\\\n\x01\x1f"[r / 16 % 5] : static_cast<char>(0x20 + r / 16 % 224);
    }
    ASSERT_EQ(lent_literal(text), reference_literal(text)) << n;
  }
  const std::string all_escapes(1364, '\x02');  // the longest text whose worst case fits the room
  EXPECT_EQ(lent_literal(all_escapes), reference_literal(all_escapes));
}

// Records written with cached keys and scalars put into lent room must read exactly as the
// general walk writes each of them alone.
TEST(EmitIntoLentRoom, RecordsMatchTheGeneralWalk) {
  std::mt19937 rng(7);
  // Among them keys whose texts `,"<key>":` are just under, at and over the 16 and 32 bytes that
  // cached keys are copied in.
  const std::vector<Key> keys = {"id",  "name", "a \"quoted\"\nkey", "", "k\xc3\xa9y", std::string(300, 'k'),
                                 std::string(11, 'a'), std::string(12, 'b'), std::string(13, 'c'),
                                 std::string(28, 'd'), std::string(29, 'e'), "\x01\x02\x03\x04\x05"};
  auto scalar = [&](unsigned pick) -> Value {
    switch (pick % 16) {
      case 0: return Value::null();
      case 1: return Value::boolean(pick & 16);
      case 2: return Value::integer(std::numeric_limits<std::int64_t>::min());
      case 3: return Value::integer(static_cast<std::int64_t>(rng()) - (1ll << 31));
      case 4: return Value::float64(std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100));
      case 5: {
        const double odd[] = {std::nan(""), INFINITY, -INFINITY, -0.0, 5e-324, 1.7976931348623157e308, 0.1};
        return Value::float64(odd[pick / 16 % 7]);
      }
      case 6: {
        // Up to one byte more than a Value holds inline, sometimes with a byte to escape.
        std::string text(pick / 16 % (Value::kInlineBytes + 2), 'q');
        if (!text.empty() && pick & 16) text[pick / 512 % text.size()] = "\"\\\n\x1f"[pick / 64 % 4];
        return Value::string(text);
      }
      case 7: return Value::string("plain text of some length");
      case 8: return Value::string(std::string(1350 + pick / 16 % 40, pick & 16 ? 'x' : '\n'));
      case 9: return Value::string(std::string(5000, 'y'));
      case 10: return Value::int128(static_cast<tbx::int128>(1) << 100);
      case 11: return Value::decimal(tbx::BigInt(-12345), 10, 2);
      case 12: return Value::datetime(1'700'000'000'123, "Europe/Berlin");
      case 13: return Value::time(3'723'000'000'001);
      case 14: return Value::binary(std::string_view("\x00\xff", 2));
      default: return Value::array({Value::integer(1), Value::object()});
    }
  };
  EmitState state;
  state.reuse_keys = true;
  for (int round = 0; round < 3000; ++round) {
    Object o;
    const std::size_t members = rng() % 7;
    // Mostly the same keys in the same places, as a stream of records has them.
    const bool shuffled = rng() % 4 == 0;
    for (std::size_t i = 0; i < members; ++i) {
      const Key& key = keys[shuffled ? rng() % keys.size() : i % keys.size()];
      Value v = scalar(rng());
      if (rng() % 10 == 0) {
        Object inner;
        inner.insert(keys[0], scalar(rng()));
        inner.insert(keys[2], Value::array({scalar(rng()), scalar(rng())}));
        v = Value::object(std::move(inner));
      }
      o.insert(key, std::move(v));
    }
    const Value record = Value::object(std::move(o));
    std::string want;
    io::StringSink general(want);
    ASSERT_TRUE(emit_value(general, record, false).has_value());
    ExactRoomSink lent;
    ASSERT_TRUE(emit_value(lent, record, false, 0, state).has_value());
    ASSERT_EQ(lent.text, want) << round;
  }
}

// A text of up to Value::kInlineBytes bytes is kept inside its Value and moved and checked in
// fixed-size blocks: the bytes after its end (left over from a longer text the Value held
// before, or never set) must neither be written nor stop it, and an escape anywhere in it must
// still be found.
TEST(EmitIntoLentRoom, TextsKeptInsideTheValue) {
  const char specials[] = {'"', '\\', '\0', '\x1f', '\n'};
  const char fillers[] = {'a', '\x7f', '\xff', ' '};
  const std::string leftovers[] = {"", std::string(Value::kInlineBytes, '"'), std::string(Value::kInlineBytes, '\0'),
                                   std::string(Value::kInlineBytes, 'z')};
  EmitState state;
  state.reuse_keys = true;
  auto check = [&](const std::string& text, const std::string& leftover) {
    Value v = Value::string(leftover);
    v.assign_string(text);
    Object o;
    o.insert("k", std::move(v));
    o.insert("n", Value::integer(7));
    ExactRoomSink lent;
    ASSERT_TRUE(emit_value(lent, Value::object(std::move(o)), false, 0, state).has_value());
    ASSERT_EQ(lent.text, "{\"k\":" + reference_literal(text) + ",\"n\":7}") << text.size();
  };
  for (std::size_t n = 0; n <= Value::kInlineBytes + 1; ++n) {
    for (char filler : fillers) {
      for (const std::string& leftover : leftovers) {
        const std::string plain(n, filler);
        check(plain, leftover);
        for (std::size_t at = 0; at < n; ++at) {
          for (char special : specials) {
            std::string text = plain;
            text[at] = special;
            check(text, leftover);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tbx::serializer
