#pragma once
// COleDateTime: a date and time as days since 30 December 1899, parsed in
// the user's regional settings.
#include "platform/mfc/Afx.h"
#include "platform/win32/Locale.h"

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTime() = default;
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  // Reads "date", "time" or "date time": the date as three numbers in the
  // order of the user's short-date format (separators ".", "/" or "-"), the
  // time as hours:minutes[:seconds] with an optional AM or PM. False (and
  // the status invalid) when the text is no date or time.
  bool ParseDateTime(LPCTSTR text, DWORD flags = 0, LCID locale = LOCALE_USER_DEFAULT);
  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;

  bool operator==(const COleDateTime& o) const { return m_dt == o.m_dt; }
  bool operator!=(const COleDateTime& o) const { return m_dt != o.m_dt; }
  bool operator<(const COleDateTime& o) const { return m_dt < o.m_dt; }
  bool operator>(const COleDateTime& o) const { return m_dt > o.m_dt; }
  bool operator<=(const COleDateTime& o) const { return m_dt <= o.m_dt; }
  bool operator>=(const COleDateTime& o) const { return m_dt >= o.m_dt; }

  double m_dt = 0;
  DateTimeStatus m_status = valid;

 private:
  bool Set(int year, int month, int day, int hour, int minute, int second);
  void Split(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
};
