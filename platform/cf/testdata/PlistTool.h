/*
 * Produces two texts that a test can compare: what Python's plistlib reads from a file, and what
 * the CF calls report for a list in memory. RunPlistTool starts the script in a child process and
 * returns its output, and RunPlistBatch splits such output into a map for a whole folder. Canon
 * walks a CF value recursively and has to match the script's format character for character.
 */
#pragma once
// Runs testdata/plist_tool.py (Python's plistlib) from a test, and writes a
// list in the tool's canonical text form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace cftest {

inline std::string PlistToolPath() {
  const char* src = std::getenv("ZELV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/platform/cf/testdata/plist_tool.py";
}

// ./run installs python3: a test that needs it fails without it.
inline bool HavePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// The tool's output (its last line end removed); "ERROR" when it failed.
inline std::string RunPlistTool(const std::string& command, const std::filesystem::path& file) {
  // The single quotes keep a path with spaces as one argument, and 2>&1 puts Python's error text
  // into the same output, so a failure carries its reason.
  std::string cmd = "python3 '" + PlistToolPath() + "' " + command + " '" + file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return rc == 0 ? out : "ERROR " + out;
}

// "batch": file name -> canonical form ("error" when plistlib cannot read it).
inline std::map<std::string, std::string> RunPlistBatch(const std::filesystem::path& folder) {
  // A line without a tab is skipped, so when the tool fails and prints no tab the map comes back
  // empty instead of holding an error entry.
  std::istringstream lines(RunPlistTool("batch", folder));
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(lines, line);) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// The list as plist_tool.py prints it.
inline std::string Canon(CFTypeRef v) {
  // One scratch buffer serves all branches and the lambda below; its text is copied into a string
  // before the next use.
  char buf[160];
  CFTypeID type = CFGetTypeID(v);
  auto quoted = [&](CFStringRef s) {
    std::string out = "\"";
    for (CFIndex i = 0, n = CFStringGetLength(s); i < n; ++i) {
      UniChar c = CFStringGetCharacterAtIndex(s, i);
      if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c == '\b') out += "\\b";
      else if (c == '\f') out += "\\f";
      else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
      else {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
    return out + "\"";
  };
  if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
  if (type == CFNumberGetTypeID()) {
    auto n = static_cast<CFNumberRef>(v);
    if (CFNumberIsFloatType(n)) {
      double d;
      CFNumberGetValue(n, kCFNumberDoubleType, &d);
      // 17 significant digits are enough to tell any two doubles apart; 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "real:%.17g", d);
    } else {
      long long i;
      CFNumberGetValue(n, kCFNumberLongLongType, &i);
      std::snprintf(buf, sizeof buf, "int:%lld", i);
    }
    return buf;
  }
  if (type == CFStringGetTypeID()) return quoted(static_cast<CFStringRef>(v));
  if (type == CFDataGetTypeID()) {
    std::string out = "data:";
    auto d = static_cast<CFDataRef>(v);
    for (CFIndex i = 0; i < CFDataGetLength(d); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", CFDataGetBytePtr(d)[i]);
      out += buf;
    }
    return out;
  }
  if (type == CFDateGetTypeID()) {
    // CF counts seconds from 2001, so the constant moves the value to the 1970 epoch used below.
    double at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)) + kCFAbsoluteTimeIntervalSince1970;
    // Rounding down, not toward zero, keeps the fraction positive before 1970: -0.25 gives second
    // -1 and 750000 microseconds.
    long long secs = static_cast<long long>(std::floor(at));
    long long micro = std::llround((at - static_cast<double>(secs)) * 1e6);
    // Integer division cuts toward zero, so negative seconds are rounded down by hand: second -1
    // gives day -1 and a rest of 86399, which is 23:59:59.
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long rest = secs - days * 86400;
    // Civil date of a day count from 1970-01-01.
    long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
    // The calendar repeats every 146097 days (400 years), and years are counted from 1 March so
    // that a leap day falls at the end. Day 0 gives z 719468, era 4, doe 135080, yoe 369 and doy
    // 306.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. With doy 306 it is 10, so d is 1 and m is 1, January.
    long long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the added one:
    // 369 + 1600 + 1 is 1970.
    long long y = yoe + era * 400 + (m <= 2);
    std::snprintf(buf, sizeof buf, "date:%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, rest / 3600, rest / 60 % 60,
                  rest % 60);
    std::string out = buf;
    // Whole seconds get no fraction at all, not ".000000".
    if (micro) {
      std::snprintf(buf, sizeof buf, ".%06lld", micro);
      out += buf;
    }
    return out + "Z";
  }
  if (type == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(v);
    std::string out = "[";
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) out += (i ? "," : "") + Canon(CFArrayGetValueAtIndex(a, i));
    return out + "]";
  }
  if (type == CFDictionaryGetTypeID()) {
    auto d = static_cast<CFDictionaryRef>(v);
    std::vector<const void*> keys(static_cast<std::size_t>(CFDictionaryGetCount(d)));
    CFDictionaryGetKeysAndValues(d, keys.data(), nullptr);
    // Sorted by code point, as the UTF-8 bytes sort.
    std::vector<std::pair<std::string, CFTypeRef>> sorted;
    // The casts take it for granted that each key is a string. A UTF-16 unit needs at most three
    // bytes in UTF-8, so four per unit plus one leaves room for the terminator.
    for (const void* k : keys) {
      std::vector<char> utf8(static_cast<std::size_t>(CFStringGetLength(static_cast<CFStringRef>(k))) * 4 + 1);
      CFStringGetCString(static_cast<CFStringRef>(k), utf8.data(), static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8);
      sorted.emplace_back(utf8.data(), k);
    }
    // Sorting the UTF-16 units would differ above U+FFFF: U+1F600 starts with unit D83D, below
    // FF5E, yet its UTF-8 form sorts after that of U+FF5E.
    std::sort(sorted.begin(), sorted.end());
    std::string out = "{";
    for (std::size_t i = 0; i < sorted.size(); ++i)
      out += (i ? "," : "") + quoted(static_cast<CFStringRef>(sorted[i].second)) + ":" +
             Canon(CFDictionaryGetValue(d, sorted[i].second));
    return out + "}";
  }
  // A value of another type gives a marker instead of a failure, and this also holds for one
  // nested in an array or dictionary.
  return "?";
}

}  // namespace cftest
