#pragma once
// Numbers as the user's region writes them: thousands separator and decimal
// point from the system's number format resource ('itl0' 0).
#include "platform/cf/MacTypes.h"

namespace tessarine {

class UFormatUtils {
 public:
  // ',' when the resource is missing.
  static char GetDecimalPt(char* out = nullptr);
  // '.' when the resource is missing.
  static char GetThousSep(char* out = nullptr);
  // Up to three characters; empty when the resource is missing.
  static void GetCurrencySymbol(StringPtr text);
  // Digits with the thousands separator before each group of three from the
  // right; "-" first for a negative number.
  static void FormatLong(SInt64 n, StringPtr text);
  // x rounded half up to the number of decimals (0 to 18), integer part
  // through FormatLong, the decimal point, the decimals ("0" with none).
  // A negative x is written as its magnitude after "-".
  static void FormatFloat(double x, SInt16 decimals, StringPtr text);
  // Digits before the first decimal point are the integer part, those after
  // it the fraction; other characters are skipped; "-" as first character
  // makes the value negative.
  static double StringToFloat(ConstStr255Param text, double* value = nullptr);
};

}  // namespace tessarine
