#include "display/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// Appends into a caller's buffer, always leaving room for the NUL, like
// snprintf: a text that does not fit is cut to a prefix. The separator is
// written whole or not at all, so a cut never leaves half of a multi-byte
// character.
class Writer {
 public:
  Writer(char* out, size_t out_size) : out_(out), capacity_(out_size) {}

  void Put(char c) { Put(&c, 1); }

  void Put(const char* text, size_t length) {
    const size_t room = Room();
    if (length > room) {
      length = room;
      full_ = true;
    }
    if (length == 0) return;
    std::memcpy(out_ + length_, text, length);
    length_ += length;
  }

  void PutWhole(const char* text, size_t length) {
    if (length > Room()) full_ = true;
    Put(text, length);
  }

  void PutZeros(int count) {
    for (int i = 0; i < count; ++i) Put('0');
  }

  size_t Finish() {
    if (capacity_ > 0) out_[length_] = '\0';
    return length_;
  }

 private:
  size_t Room() const {
    return full_ || capacity_ == 0 ? 0 : capacity_ - 1 - length_;
  }

  char* out_;
  size_t capacity_;
  size_t length_ = 0;
  bool full_ = false;
};

constexpr int kSignificantDigits = 15;

// A positive value rounded to kSignificantDigits: digits[0].digits[1...] times
// ten to the exponent, trailing zeros dropped.
struct Decimal {
  char digits[kSignificantDigits] = {};
  int count = 0;
  int exponent = 0;
};

// Widening to double is exact, and to_chars rounds the exact binary value to
// 15 digits (halfway cases to even) in integer arithmetic, so neither the C
// locale nor the caller's rounding mode can change the digits. Rounding can
// carry into a new leading digit (9.99...95e14 -> 1e15); to_chars then
// reports the raised exponent, which the notation switch must see.
bool ToDecimal(double magnitude, Decimal* decimal) {
  char scientific[32];
  const std::to_chars_result result =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude,
                    std::chars_format::scientific, kSignificantDigits - 1);
  if (result.ec != std::errc()) return false;

  // "d.dddddddddddddde±xx" -> 15 digits and the exponent.
  const char* p = scientific;
  for (; p != result.ptr && *p != 'e'; ++p) {
    if (*p != '.' && decimal->count < kSignificantDigits) {
      decimal->digits[decimal->count++] = *p;
    }
  }
  if (p != result.ptr) {
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, result.ptr, decimal->exponent);
    if (negative_exponent) decimal->exponent = -decimal->exponent;
  }
  while (decimal->count > 1 && decimal->digits[decimal->count - 1] == '0') {
    --decimal->count;
  }
  return true;
}

struct Separator {
  const char* text;
  size_t length;
};

// 0.000ddd, ddd000 or ddd.ddd, for exponents from -4 to 14.
void PutFixed(const Decimal& decimal, const Separator& separator,
              Writer& writer) {
  const char* digits = decimal.digits;
  const int count = decimal.count;
  if (decimal.exponent < 0) {
    writer.Put('0');
    writer.PutWhole(separator.text, separator.length);
    writer.PutZeros(-decimal.exponent - 1);
    writer.Put(digits, static_cast<size_t>(count));
    return;
  }
  const int integer_digits = decimal.exponent + 1;
  if (count <= integer_digits) {
    writer.Put(digits, static_cast<size_t>(count));
    writer.PutZeros(integer_digits - count);
  } else {
    writer.Put(digits, static_cast<size_t>(integer_digits));
    writer.PutWhole(separator.text, separator.length);
    writer.Put(digits + integer_digits,
               static_cast<size_t>(count - integer_digits));
  }
}

// d.dddE-x or d.dddEx.
void PutScientific(const Decimal& decimal, const Separator& separator,
                   Writer& writer) {
  writer.Put(decimal.digits[0]);
  if (decimal.count > 1) {
    writer.PutWhole(separator.text, separator.length);
    writer.Put(decimal.digits + 1, static_cast<size_t>(decimal.count - 1));
  }
  writer.Put('E');
  const int exponent = decimal.exponent;
  if (exponent < 0) writer.Put('-');
  char exponent_text[8] = {};  // to_chars fills it; {} quiets GCC
  const std::to_chars_result end =
      std::to_chars(exponent_text, exponent_text + sizeof exponent_text,
                    exponent < 0 ? -exponent : exponent);
  writer.Put(exponent_text, static_cast<size_t>(end.ptr - exponent_text));
}

}  // namespace

size_t FormatTotal(float value, const char* separator, char* out,
                   size_t out_size) {
  Writer writer(out, out_size);
  if (separator == nullptr) separator = ".";

  if (std::isnan(value)) {
    writer.Put("NAN", 3);
    return writer.Finish();
  }
  if (std::signbit(value) && value != 0.0f) writer.Put('-');
  if (std::isinf(value)) {
    writer.Put("INF", 3);
    return writer.Finish();
  }
  if (value == 0.0f) {
    writer.Put('0');
    return writer.Finish();
  }

  Decimal decimal;
  if (!ToDecimal(std::fabs(static_cast<double>(value)), &decimal)) {
    return writer.Finish();
  }
  const Separator decimal_separator = {separator, std::strlen(separator)};
  if (decimal.exponent >= -4 && decimal.exponent < kSignificantDigits) {
    PutFixed(decimal, decimal_separator, writer);
  } else {
    PutScientific(decimal, decimal_separator, writer);
  }
  return writer.Finish();
}

size_t FormatTurn(int32_t turn, char* out, size_t out_size) {
  Writer writer(out, out_size);
  char text[16];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, turn);
  writer.Put(text, static_cast<size_t>(result.ptr - text));
  return writer.Finish();
}
