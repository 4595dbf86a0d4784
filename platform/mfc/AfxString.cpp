/*
 * Implements CString on top of the std::string s_, along with the assertion failure path and the
 * functions that throw the library's exceptions. Searches return an int position, or -1 for no
 * match. Trimming and case changes edit s_ in place and return *this, so calls can be chained.
 * Format and AppendFormat both go through FormatV. After writing through GetBuffer, call
 * ReleaseBuffer to set the length again.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mfc/Afx.h"
#include "platform/mfc/Internal.h"
#include "platform/mfc/WinUser.h"

void AfxAssertFailed(const char* expression, const char* file, int line) {
  std::string message = mfc::detail::Cat("assertion failed: ", expression, " at ", file, std::string(":"), std::to_string(line));
  if (emu::CurrentProcess() || emu::CurrentMachine()) mfc::detail::ReportFailure(message);
  else std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

namespace {
// The test on c is needed because strchr also matches the terminating zero, which would put a zero
// character in every set.
bool In(TCHAR c, LPCTSTR set) { return set && c && std::strchr(set, c) != nullptr; }
// The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
int Lower(TCHAR c) { return std::tolower(static_cast<unsigned char>(c)); }
}  // namespace

CString::CString(LPCTSTR text, int length) {
  // The text is not scanned for a terminator, so it must hold at least length characters; zeros
  // among them are kept.
  if (text && length > 0) s_.assign(text, static_cast<std::size_t>(length));
}

TCHAR CString::GetAt(int index) const {
  ASSERT(index >= 0 && index < GetLength());
  return s_[static_cast<std::size_t>(index)];
}

void CString::SetAt(int index, TCHAR ch) {
  ASSERT(index >= 0 && index < GetLength());
  s_[static_cast<std::size_t>(index)] = ch;
}

int CString::Compare(LPCTSTR other) const {
  int r = std::strcmp(s_.c_str(), other ? other : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CString::CompareNoCase(LPCTSTR other) const {
  const char* a = s_.c_str();
  const char* b = other ? other : "";
  for (;; ++a, ++b) {
    int ca = Lower(*a), cb = Lower(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are equal here, so a zero means both strings ended together.
    if (!ca) return 0;
  }
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// Out of range arguments are clamped, and substr stops at the end: Mid(4, 10) of "abcdef" gives
// "ef". A negative first becomes 0 without shortening count.
CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= GetLength()) return CString();
  return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return CString(s_.substr(s_.size() - static_cast<std::size_t>(count)));
}

CString CString::SpanIncluding(LPCTSTR chars) const {
  std::size_t n = 0;
  while (n < s_.size() && In(s_[n], chars)) ++n;
  return CString(s_.substr(0, n));
}

CString CString::SpanExcluding(LPCTSTR chars) const {
  std::size_t n = 0;
  while (n < s_.size() && !In(s_[n], chars)) ++n;
  return CString(s_.substr(0, n));
}

CString& CString::MakeUpper() {
  for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : s_) c = static_cast<char>(Lower(c));
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

int CString::Replace(TCHAR from, TCHAR to) {
  int n = 0;
  for (char& c : s_)
    if (c == from) c = to, ++n;
  return n;
}

int CString::Replace(LPCTSTR from, LPCTSTR to) {
  // An empty search text would match at every position, so it replaces nothing.
  if (!from || !*from) return 0;
  std::string f(from), t(to ? to : "");
  int n = 0;
  std::size_t pos = 0;
  while ((pos = s_.find(f, pos)) != std::string::npos) {
    s_.replace(pos, f.size(), t);
    // Continues after the inserted text, so replacing "a" with "aa" ends instead of matching its
    // own output.
    pos += t.size();
    ++n;
  }
  return n;
}

int CString::Remove(TCHAR ch) {
  std::size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, TCHAR ch) {
  // An index out of range becomes an insert at the front or at the end.
  index = std::clamp(index, 0, GetLength());
  s_.insert(static_cast<std::size_t>(index), 1, ch);
  return GetLength();
}

int CString::Insert(int index, LPCTSTR text) {
  index = std::clamp(index, 0, GetLength());
  if (text) s_.insert(static_cast<std::size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
  return GetLength();
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(TCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(LPCTSTR chars) { return TrimRight(chars).TrimLeft(chars); }

CString& CString::TrimLeft() {
  std::size_t n = 0;
  while (n < s_.size() && std::isspace(static_cast<unsigned char>(s_[n]))) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimLeft(TCHAR ch) {
  std::size_t n = 0;
  while (n < s_.size() && s_[n] == ch) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimLeft(LPCTSTR chars) {
  std::size_t n = 0;
  while (n < s_.size() && In(s_[n], chars)) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimRight() {
  while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back()))) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(TCHAR ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(LPCTSTR chars) {
  while (!s_.empty() && In(s_.back(), chars)) s_.pop_back();
  return *this;
}

int CString::Find(TCHAR ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  std::size_t p = s_.find(ch, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(LPCTSTR text, int start) const {
  // Unlike the character search, start may equal the length, where an empty text still matches.
  if (!text || start < 0 || start > GetLength()) return -1;
  std::size_t p = s_.find(text, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(TCHAR ch) const {
  std::size_t p = s_.rfind(ch);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(LPCTSTR chars) const {
  if (!chars) return -1;
  std::size_t p = s_.find_first_of(chars);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

// Walks the tokens through start, which each call moves past the delimiter. With "a,,b" and ",",
// the calls return "a" (start 2), then "b" (start 5), then an empty string with start -1. Runs of
// delimiters yield no empty tokens, so the loop ends on start -1.
CString CString::Tokenize(LPCTSTR tokens, int& start) const {
  if (start < 0 || start >= GetLength()) {
    start = -1;
    return CString();
  }
  std::size_t b = s_.find_first_not_of(tokens ? tokens : "", static_cast<std::size_t>(start));
  if (b == std::string::npos) {
    start = -1;
    return CString();
  }
  std::size_t e = s_.find_first_of(tokens ? tokens : "", b);
  if (e == std::string::npos) e = s_.size();
  start = static_cast<int>(e) + 1;
  return CString(s_.substr(b, e - b));
}

void CString::FormatV(LPCTSTR format, va_list args) {
  va_list copy;
  // The first vsnprintf only measures and uses up its argument list, so it works on a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // One extra byte holds the terminator and is cut off again below. Building in a separate string
  // lets an argument point into this very CString.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  s_ = std::move(out);
}

void CString::Format(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(LPCTSTR format, ...) {
  CString more;
  va_list args;
  va_start(args, format);
  more.FormatV(format, args);
  va_end(args);
  s_ += more.s_;
}

BOOL CString::LoadString(UINT id) {
  char buf[4096];
  int n = ::LoadString(nullptr, id, buf, sizeof buf);
  s_.assign(buf, static_cast<std::size_t>(n));
  return n > 0;
}

// Grows the string to minLength but never shrinks it; GetLength reports the padded size until
// ReleaseBuffer is called.
LPTSTR CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<std::size_t>(minLength));
  return s_.data();
}

LPTSTR CString::GetBufferSetLength(int length) {
  s_.resize(static_cast<std::size_t>(std::max(length, 0)));
  return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
  // A negative length means up to the first zero character. Other lengths are limited to the
  // current size.
  if (newLength < 0) newLength = static_cast<int>(std::strlen(s_.c_str()));
  s_.resize(static_cast<std::size_t>(std::min(newLength, GetLength())));
}

BOOL CException::GetErrorMessage(LPTSTR error, UINT maxError, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (error && maxError) error[0] = 0;
  return FALSE;
}

// Exceptions are thrown as heap pointers, so a handler must catch a pointer such as
// CUserException*.
void AfxThrowUserException() { throw new CUserException; }
void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowInvalidArgException() { throw new CInvalidArgException; }
