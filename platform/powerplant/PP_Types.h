/*
 * Defines the number types for ids, messages and commands, the small coordinate structs, and an
 * exception that carries a numeric code, with macros that throw it. Toolbox errors, nil pointers,
 * failed conditions and four-character codes share one ExceptionCode, so a single catch of
 * LException covers them.
 */
#pragma once
// The class library's basic types, message and command numbers, and its
// exceptions.
#include <exception>

#include "platform/carbon/QuickDraw.h"
#include "platform/cf/MacTypes.h"

using PaneIDT = SInt32;
using MessageT = SInt32;
using CommandT = SInt32;
using ClassIDT = FourCharCode;
using ResIDT = SInt16;
using ExceptionCode = SInt32;
using TableIndexT = UInt32;

// Images and scroll positions use 32 bits, so they can outgrow the 16-bit frame sizes.
struct SPoint32 {
  SInt32 h = 0;
  SInt32 v = 0;
};
struct SDimension16 {
  SInt16 width = 0;
  SInt16 height = 0;
};
struct SDimension32 {
  SInt32 width = 0;
  SInt32 height = 0;
};
struct SBooleanRect {
  Boolean left = false;
  Boolean top = false;
  Boolean right = false;
  Boolean bottom = false;
};

// Both marks are negative, which keeps them apart from 0, the id that dialog boxes take as no
// button.
constexpr PaneIDT PaneIDT_Undefined = -1;
constexpr PaneIDT PaneIDT_Unspecified = -2;
constexpr ResIDT ResIDT_Undefined = -1;

enum : MessageT {
  // DoDialog answers this when its event brought no message.
  msg_Nothing = 0,
  msg_ControlClicked = 100,
  msg_BroadcasterDied = 200,
  msg_OK = 900,
  msg_Cancel = 901,
};

enum : CommandT {
  cmd_Nothing = 0,
  cmd_About = 1,
  cmd_New = 2,
  cmd_Open = 3,
  cmd_Close = 4,
  cmd_Save = 5,
  cmd_SaveAs = 6,
  cmd_Revert = 7,
  cmd_PageSetup = 8,
  cmd_Print = 9,
  cmd_Quit = 10,
  cmd_Undo = 11,
  cmd_Cut = 12,
  cmd_Copy = 13,
  cmd_Paste = 14,
  cmd_Clear = 15,
  cmd_SelectAll = 16,
  cmd_Preferences = 27,
};

// Apple event numbers the application's handler is called with.
enum : SInt32 {
  ae_OpenApp = 1001,
  ae_OpenDoc = 1002,
  ae_PrintDoc = 1003,
  ae_Quit = 1004,
  ae_ReopenApp = 1005,
  ae_ApplicationDied = 3001,
};

constexpr ExceptionCode err_NilPointer = FourCC("nilP");
constexpr ExceptionCode err_AssertFailed = FourCC("asrt");

class LException : public std::exception {
 public:
  explicit LException(ExceptionCode code) : mCode(code) {}
  ExceptionCode GetErrorCode() const { return mCode; }
  // The text is fixed; what went wrong is told by GetErrorCode alone.
  const char* what() const noexcept override { return "class library exception"; }

 private:
  ExceptionCode mCode;
};

#define Throw_(err) throw LException(static_cast<ExceptionCode>(err))
// The do and while (0) make the macro one statement, so it can stand in an if without braces and
// still be followed by else.
#define ThrowIfNil_(p)                                 \
  do {                                                 \
    if ((p) == nullptr) throw LException(err_NilPointer); \
  } while (0)
// The argument is often a call, so it is evaluated once into a local; naming it twice would make
// the call twice, and the code thrown could differ from the one tested.
#define ThrowIfOSErr_(err)                                                      \
  do {                                                                          \
    OSStatus zelvErr_ = (err);                                                  \
    if (zelvErr_ != noErr) throw LException(static_cast<ExceptionCode>(zelvErr_)); \
  } while (0)
#define ThrowIfNot_(cond)                                 \
  do {                                                    \
    if (!(cond)) throw LException(err_AssertFailed);       \
  } while (0)
