#pragma once
// The exceptions of the control panel: a number and a text each.
#include <string>

#include "platform/win32/Win32Types.h"

// Raised by the model and the start routine; the start routine shows it.
// Constructing one writes "Data Exception -> No: $%X, Text: %s" to the
// activity log.
class CDataException {
 public:
  CDataException(DWORD number, std::string text);
  DWORD GetNumber() const { return number_; }
  const std::string& GetText() const { return text_; }

 private:
  DWORD number_;
  std::string text_;
};

// Raised by the CAPI library loader when the library or one of its entry
// points is missing, or a controller's profile cannot be read.
class CapiException {
 public:
  CapiException(DWORD number, std::string text) : number_(number), text_(std::move(text)) {}
  DWORD GetNumber() const { return number_; }
  const std::string& GetText() const { return text_; }

 private:
  DWORD number_;
  std::string text_;
};
