#pragma once
// The trace filter: which lines of a trace log pass the user's choice of
// controllers, message classes, error marks and data lines.
//
// A trace line (at most 255 characters and its CR) marks itself by ':' in
// columns 3, 6 and 9, or begins with "Lumetrace:"; columns 15-16 hold the
// controller (01 to 32), 18-21 the message class tag, 22 a '#' for the '#'
// class and 23-24 the error mark ("**", ".." or two blanks).
#include <cstddef>
#include <string_view>

#include "platform/cf/MacTypes.h"

namespace tessarine {

namespace traceline {
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kController = 15;
constexpr std::size_t kTag = 18;
constexpr std::size_t kHashMark = 22;
constexpr std::size_t kErrorMark = 23;
constexpr char kOwnPrefix[] = "Lumetrace:";
constexpr SInt64 kAllControllers = 0x7FFFFFFF;
constexpr SInt64 kAllClasses = 0x1FFF;
constexpr SInt64 kAllErrors = 7;
// The class bit of a tag; -1 for a data line, -2 for a tag not in the table.
int ClassOf(std::string_view tag);
}  // namespace traceline

struct TTraceFilter {
  SInt64 controllers = traceline::kAllControllers;
  SInt64 classes = traceline::kAllClasses;
  SInt64 errors = traceline::kAllErrors;
  bool data = true;
};

// Whether the line (without its terminator) passes the filter.
bool LinePasses(std::string_view line, const TTraceFilter& filter);

// The lines of text[0, count) that pass, appended to out (as FilterBuffer).
void FilterText(char* text, char* out, UInt32 count, UInt32* outLength, const TTraceFilter& filter);

}  // namespace tessarine
