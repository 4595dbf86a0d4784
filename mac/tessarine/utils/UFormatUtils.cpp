/*
 * Turns numbers into Pascal strings and back with the separators of the region's number format
 * resource. The separators are looked up afresh on each call and nothing is cached here, so
 * formatting and parsing follow whatever resource is current. Both formatters build their text in
 * a std::string, group the integer digits through one helper and hand the result over with a limit
 * of 256 bytes, so the caller's buffer must hold a full Str255.
 */
#include "mac/tessarine/utils/UFormatUtils.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "platform/macsys/IntlResources.h"

namespace tessarine {

namespace {
const Intl0Rec* NumberFormat() {
  auto h = reinterpret_cast<Intl0Hndl>(GetIntlResource(0));
  return h && *h ? *h : nullptr;
}

std::string Grouped(std::uint64_t magnitude, char separator) {
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator is due where the digits still to come are a multiple of three: in 1234567 before
    // the 2 (six left) and the 5 (three left). The test for i > 0 keeps 999 from starting with
    // one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}
}  // namespace

char UFormatUtils::GetDecimalPt(char* out) {
  const Intl0Rec* r = NumberFormat();
  char c = r ? r->decimalPt : ',';
  if (out) *out = c;
  return c;
}

char UFormatUtils::GetThousSep(char* out) {
  const Intl0Rec* r = NumberFormat();
  char c = r ? r->thousSep : '.';
  if (out) *out = c;
  return c;
}

void UFormatUtils::GetCurrencySymbol(StringPtr text) {
  const Intl0Rec* r = NumberFormat();
  std::string s;
  if (r)
    for (char c : {r->currSym1, r->currSym2, r->currSym3})
      if (c) s += c;
  capibundle::StringToP(s, text, 256);
}

void UFormatUtils::FormatLong(SInt64 n, StringPtr text) {
  // The magnitude in 64 unsigned bits, so that the most negative value has one.
  std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string s;
  if (n < 0) s.push_back('-');
  s.append(Grouped(magnitude, GetThousSep()));
  capibundle::StringToP(s, text, 256);
}

void UFormatUtils::FormatFloat(double x, SInt16 decimals, StringPtr text) {
  // With at most 18 places the factor ends at 10^18, which still fits 64 unsigned bits.
  int places = decimals < 0 ? 0 : decimals > 18 ? 18 : decimals;
  std::uint64_t factor = 1;
  int left = places;
  for (; left >= 8; left -= 8) factor *= 100000000ull;
  for (; left > 0; --left) factor *= 10;
  bool negative = x < 0;
  long double magnitude = std::isnan(x) ? 0.0L : std::fabs(static_cast<long double>(x));
  long double scaledF = std::floor(magnitude * static_cast<long double>(factor) + 0.5L);
  // Converting a value beyond the integer's range is undefined, so huge numbers and infinity stop
  // at UINT64_MAX.
  std::uint64_t scaled = scaledF >= 18446744073709551615.0L ? UINT64_MAX : static_cast<std::uint64_t>(scaledF);
  std::string s;
  // The sign depends on the rounded value: -0.001 with two decimals gives 0,00 without "-".
  if (negative && scaled != 0) s.push_back('-');
  s.append(Grouped(scaled / factor, GetThousSep()));
  s.push_back(GetDecimalPt());
  std::string fraction = std::to_string(scaled % factor);
  // The remainder loses its leading zeros: 0.05 with two places is scaled to 5 and needs "05".
  if (fraction.size() < static_cast<std::size_t>(places)) fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  s += fraction;
  capibundle::StringToP(s, text, 256);
}

double UFormatUtils::StringToFloat(ConstStr255Param text, double* value) {
  double result = 0;
  if (text && text[0] > 0) {
    char point = GetDecimalPt();
    bool negative = text[1] == '-';
    bool fraction = false;
    double scale = 0.1;
    for (int i = 1; i <= text[0]; ++i) {
      char c = static_cast<char>(text[i]);
      if (c == point && !fraction) {
        fraction = true;
      } else if (c >= '0' && c <= '9') {
        if (fraction) {
          result += (c - '0') * scale;
          scale /= 10;
        } else {
          result = result * 10 + (c - '0');
        }
      }
    }
    if (negative) result = -result;
  }
  if (value) *value = result;
  return result;
}

}  // namespace tessarine
