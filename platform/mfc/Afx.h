/*
 * Supplies the strings, arrays, lists and exceptions that class-library code is written against,
 * built on the standard library. CString wraps one std::string and hands it out as a C pointer, so
 * it fits wherever an LPCTSTR is expected. CArray keeps its elements in a std::vector, while CList
 * owns a chain of heap nodes that callers see only as opaque POSITION values. Both report a bad
 * index or a null position through ASSERT.
 */
#pragma once
// The class library's foundation: CObject, CString, the collection classes,
// exceptions and the assertion macros (multibyte character set build).
#include <cstdarg>
#include <cstddef>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "platform/mfc/WinDef.h"

void AfxAssertFailed(const char* expression, const char* file, int line);

// The condition is evaluated once and no build switch removes it, so an expression with side
// effects still runs. VERIFY is the same macro under another name, while TRACE drops its arguments
// unevaluated.
#define ASSERT(f) ((f) ? (void)0 : AfxAssertFailed(#f, __FILE__, __LINE__))
#define VERIFY(f) ASSERT(f)
#define ASSERT_VALID(p) ASSERT((p) != nullptr)
#define TRACE(...) ((void)0)
#define TRACE0(s) ((void)0)
#define afx_msg
#define DECLARE_DYNAMIC(c)
#define IMPLEMENT_DYNAMIC(c, b)
#define DECLARE_DYNCREATE(c)
#define IMPLEMENT_DYNCREATE(c, b)

class CObject {
 public:
  virtual ~CObject() = default;
};

// ---- CString ------------------------------------------------------------------

class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  // Null counts as the empty string, here as in the assignment, the appends and the == overloads
  // below, because std::string must not be built from a null pointer.
  CString(LPCTSTR text) : s_(text ? text : "") {}  // NOLINT: converting, as in the class library
  CString(LPCTSTR text, int length);
  // Zero or less gives an empty string; a bare cast would turn -1 into a huge size. CString('-',
  // 3) holds "---".
  CString(TCHAR ch, int repeat = 1) : s_(repeat > 0 ? static_cast<std::size_t>(repeat) : 0, ch) {}
  CString(const std::string& text) : s_(text) {}  // NOLINT

  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(LPCTSTR text) {
    s_ = text ? text : "";
    return *this;
  }
  CString& operator=(TCHAR ch) {
    s_.assign(1, ch);
    return *this;
  }

  // The pointer leads into s_ and holds only until the string is next changed or destroyed.
  // Variable arguments do not trigger this conversion, so pass GetString() to Format and other
  // printf-style calls.
  operator LPCTSTR() const { return s_.c_str(); }  // NOLINT
  LPCTSTR GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }

  int GetLength() const { return static_cast<int>(s_.size()); }
  BOOL IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  TCHAR GetAt(int index) const;
  void SetAt(int index, TCHAR ch);
  TCHAR operator[](int index) const { return GetAt(index); }

  CString& operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
  }
  CString& operator+=(LPCTSTR text) {
    if (text) s_ += text;
    return *this;
  }
  CString& operator+=(TCHAR ch) {
    s_ += ch;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, LPCTSTR b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(LPCTSTR a, const CString& b) { return CString((a ? std::string(a) : std::string()) + b.s_); }
  friend CString operator+(const CString& a, TCHAR b) { return CString(a.s_ + b); }
  friend CString operator+(TCHAR a, const CString& b) { return CString(std::string(1, a) + b.s_); }

  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, LPCTSTR b) { return a.s_ == (b ? b : ""); }
  friend bool operator==(LPCTSTR a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, LPCTSTR b) { return !(a == b); }
  friend bool operator!=(LPCTSTR a, const CString& b) { return !(b == a); }
  // Ordering hands the right side to Compare as a bare pointer without its length, whereas ==
  // between two CStrings compares the whole contents, embedded NULs included.
  friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
  friend bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
  friend bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }

  // Byte-wise comparison (as _mbscmp), and without regard to case.
  int Compare(LPCTSTR other) const;
  int CompareNoCase(LPCTSTR other) const;
  int Collate(LPCTSTR other) const { return Compare(other); }
  int CollateNoCase(LPCTSTR other) const { return CompareNoCase(other); }

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(LPCTSTR chars) const;
  CString SpanExcluding(LPCTSTR chars) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  int Replace(TCHAR from, TCHAR to);
  int Replace(LPCTSTR from, LPCTSTR to);
  int Remove(TCHAR ch);
  int Insert(int index, TCHAR ch);
  int Insert(int index, LPCTSTR text);
  int Delete(int index, int count = 1);
  CString& Trim();
  CString& Trim(TCHAR ch);
  CString& Trim(LPCTSTR chars);
  CString& TrimLeft();
  CString& TrimLeft(TCHAR ch);
  CString& TrimLeft(LPCTSTR chars);
  CString& TrimRight();
  CString& TrimRight(TCHAR ch);
  CString& TrimRight(LPCTSTR chars);

  int Find(TCHAR ch, int start = 0) const;
  int Find(LPCTSTR text, int start = 0) const;
  int ReverseFind(TCHAR ch) const;
  int FindOneOf(LPCTSTR chars) const;
  // The scan position lives in the caller's variable: set start to 0 before the first call and
  // pass the same variable to the following ones.
  CString Tokenize(LPCTSTR tokens, int& start) const;

  void Format(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(LPCTSTR format, va_list args);
  void AppendFormat(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
  // Loads a string of the current resource module; false (and empty) when it is missing.
  BOOL LoadString(UINT id);

  LPTSTR GetBuffer(int minLength = 0);
  LPTSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string s_;
};

// ---- exceptions ---------------------------------------------------------------

class CException : public CObject {
 public:
  virtual BOOL GetErrorMessage(LPTSTR error, UINT maxError, UINT* helpContext = nullptr) const;
  // Only for an exception created with new, and only once; the object is gone when this returns.
  void Delete() { delete this; }
};
class CUserException : public CException {};
class CMemoryException : public CException {};
class CNotSupportedException : public CException {};
class CInvalidArgException : public CException {};

[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();

// ---- collections --------------------------------------------------------------

struct __POSITION {};
typedef __POSITION* POSITION;

// ARG_TYPE is how elements are passed in: by const reference unless a small type asks for a copy.
// TYPE cannot be bool, since std::vector<bool> has no bool& for the accessors to return.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return v_.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  // The second parameter is ignored and the vector chooses its capacity. Added elements are
  // value-initialized, so numbers start at 0; shrinking destroys the tail.
  void SetSize(INT_PTR size, INT_PTR = -1) {
    ASSERT(size >= 0);
    v_.resize(static_cast<std::size_t>(size));
  }
  void RemoveAll() { v_.clear(); }
  const TYPE& GetAt(INT_PTR i) const { return v_[Checked(i)]; }
  void SetAt(INT_PTR i, ARG_TYPE e) { v_[Checked(i)] = e; }
  TYPE& ElementAt(INT_PTR i) { return v_[Checked(i)]; }
  TYPE& operator[](INT_PTR i) { return v_[Checked(i)]; }
  const TYPE& operator[](INT_PTR i) const { return v_[Checked(i)]; }
  TYPE* GetData() { return v_.data(); }
  const TYPE* GetData() const { return v_.data(); }
  // Unlike SetAt, this may go past the end: with 2 elements, index 5 resizes to 6, leaves 2 to 4
  // at their default and stores e at 5.
  void SetAtGrow(INT_PTR i, ARG_TYPE e) {
    ASSERT(i >= 0);
    if (i >= GetSize()) v_.resize(static_cast<std::size_t>(i) + 1);
    v_[static_cast<std::size_t>(i)] = e;
  }
  INT_PTR Add(ARG_TYPE e) {
    v_.push_back(e);
    return GetSize() - 1;
  }
  INT_PTR Append(const CArray& other) {
    INT_PTR first = GetSize();
    v_.insert(v_.end(), other.v_.begin(), other.v_.end());
    return first;
  }
  void Copy(const CArray& other) { v_ = other.v_; }
  // A gap before i is filled with default elements first, because a vector can insert no later
  // than its end. With size 2, i = 5 and count = 2, the size becomes 7 and e stands at 5 and 6.
  void InsertAt(INT_PTR i, ARG_TYPE e, INT_PTR count = 1) {
    ASSERT(i >= 0 && count >= 0);
    if (i > GetSize()) v_.resize(static_cast<std::size_t>(i));
    v_.insert(v_.begin() + i, static_cast<std::size_t>(count), e);
  }
  void RemoveAt(INT_PTR i, INT_PTR count = 1) {
    ASSERT(i >= 0 && count >= 0 && i + count <= GetSize());
    v_.erase(v_.begin() + i, v_.begin() + i + count);
  }
  typename std::vector<TYPE>::iterator begin() { return v_.begin(); }
  typename std::vector<TYPE>::iterator end() { return v_.end(); }
  typename std::vector<TYPE>::const_iterator begin() const { return v_.begin(); }
  typename std::vector<TYPE>::const_iterator end() const { return v_.end(); }

 private:
  // The vector's own [] does not promise a range check, so the indexed accessors rely on this one.
  std::size_t Checked(INT_PTR i) const {
    ASSERT(i >= 0 && i < GetSize());
    return static_cast<std::size_t>(i);
  }
  std::vector<TYPE> v_;
};

class CStringArray : public CArray<CString, const CString&> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CWordArray : public CArray<WORD, WORD> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CPtrArray : public CArray<void*, void*> {};

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
 public:
  CList() = default;
  // The list owns its nodes through raw pointers; a memberwise copy would make two lists delete
  // the same ones.
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  ~CList() override { RemoveAll(); }

  INT_PTR GetCount() const { return count_; }
  INT_PTR GetSize() const { return count_; }
  BOOL IsEmpty() const { return count_ == 0; }
  TYPE& GetHead() { return Node(head_)->data; }
  const TYPE& GetHead() const { return Node(head_)->data; }
  TYPE& GetTail() { return Node(tail_)->data; }
  const TYPE& GetTail() const { return Node(tail_)->data; }
  POSITION GetHeadPosition() const { return Pos(head_); }
  POSITION GetTailPosition() const { return Pos(tail_); }
  // Returns the element at p after moving p on, to null behind the last one. A walk starts at
  // GetHeadPosition() and runs while p is not null. To remove the returned element, keep the value
  // p had before the call.
  TYPE& GetNext(POSITION& p) {
    Element* e = Node(p);
    p = Pos(e->next);
    return e->data;
  }
  const TYPE& GetNext(POSITION& p) const {
    Element* e = Node(p);
    p = Pos(e->next);
    return e->data;
  }
  TYPE& GetPrev(POSITION& p) {
    Element* e = Node(p);
    p = Pos(e->prev);
    return e->data;
  }
  TYPE& GetAt(POSITION p) { return Node(p)->data; }
  const TYPE& GetAt(POSITION p) const { return Node(p)->data; }
  void SetAt(POSITION p, ARG_TYPE e) { Node(p)->data = e; }
  POSITION AddHead(ARG_TYPE e) { return InsertBefore(GetHeadPosition(), e); }
  POSITION AddTail(ARG_TYPE e) { return InsertAfter(GetTailPosition(), e); }
  // The element is copied out first, because RemoveAt deletes the node that holds it. The list
  // must not be empty.
  TYPE RemoveHead() {
    TYPE t = GetHead();
    RemoveAt(GetHeadPosition());
    return t;
  }
  TYPE RemoveTail() {
    TYPE t = GetTail();
    RemoveAt(GetTailPosition());
    return t;
  }
  // A null p inserts at the head, which also serves AddHead on an empty list. With A, C and p at
  // C, the new B gets prev A and next C; then A's next and, last, C's prev are turned to B.
  // InsertAfter mirrors this at the tail.
  POSITION InsertBefore(POSITION p, ARG_TYPE e) {
    Element* at = p ? Node(p) : nullptr;
    Element* n = new Element{e, at ? at->prev : tail_, at};
    if (!at) {
      n->prev = nullptr;
      n->next = head_;
      if (head_) head_->prev = n;
      head_ = n;
      if (!tail_) tail_ = n;
    } else {
      if (at->prev) at->prev->next = n;
      else head_ = n;
      at->prev = n;
    }
    ++count_;
    return Pos(n);
  }
  POSITION InsertAfter(POSITION p, ARG_TYPE e) {
    Element* at = p ? Node(p) : nullptr;
    Element* n = new Element{e, at, at ? at->next : nullptr};
    if (!at) {
      n->prev = tail_;
      if (tail_) tail_->next = n;
      tail_ = n;
      if (!head_) head_ = n;
    } else {
      if (at->next) at->next->prev = n;
      else tail_ = n;
      at->next = n;
    }
    ++count_;
    return Pos(n);
  }
  // Where a neighbour is absent, head_ or tail_ takes over its link. Afterwards p is dead, but the
  // positions of other elements stay valid.
  void RemoveAt(POSITION p) {
    Element* e = Node(p);
    if (e->prev) e->prev->next = e->next;
    else head_ = e->next;
    if (e->next) e->next->prev = e->prev;
    else tail_ = e->prev;
    delete e;
    --count_;
  }
  void RemoveAll() {
    while (head_) {
      Element* n = head_->next;
      delete head_;
      head_ = n;
    }
    tail_ = nullptr;
    count_ = 0;
  }
  // The search begins behind after, so passing the last hit finds the next equal element. TYPE
  // needs operator== only if this is used.
  POSITION Find(ARG_TYPE value, POSITION after = nullptr) const {
    Element* e = after ? Node(after)->next : head_;
    for (; e; e = e->next)
      if (e->data == value) return Pos(e);
    return nullptr;
  }
  POSITION FindIndex(INT_PTR index) const {
    if (index < 0 || index >= count_) return nullptr;
    Element* e = head_;
    while (index-- > 0) e = e->next;
    return Pos(e);
  }

 private:
  struct Element {
    TYPE data;
    Element* prev;
    Element* next;
  };
  // A POSITION is the node's address under another type. Node detects only null, so a position
  // must come from the same list and its node must still exist.
  static POSITION Pos(Element* e) { return reinterpret_cast<POSITION>(e); }
  static Element* Node(POSITION p) {
    ASSERT(p != nullptr);
    return reinterpret_cast<Element*>(p);
  }
  Element* head_ = nullptr;
  Element* tail_ = nullptr;
  INT_PTR count_ = 0;
};

class CStringList : public CList<CString, const CString&> {};
// Removing an entry frees the node, not the object its pointer refers to.
class CPtrList : public CList<void*, void*> {};
