#pragma once
// The Window Manager's windows as the class library keeps them, and the
// screens they lie on. Nothing is drawn.
#include <string>
#include <vector>

#include "platform/carbon/QuickDraw.h"

struct OpaqueWindowPtr {
  std::string title;
  Rect bounds;  // content area, global coordinates
  bool visible = false;
  bool collapsed = false;
  bool hilited = false;
  UInt32 attributes = 0;
  void* refCon = nullptr;
};
using WindowRef = OpaqueWindowPtr*;
using WindowPtr = WindowRef;
using WindowAttributes = UInt32;
using WindowClass = UInt32;

enum : WindowAttributes {
  kWindowNoAttributes = 0,
  kWindowCloseBoxAttribute = 1u << 0,
  kWindowHorizontalZoomAttribute = 1u << 1,
  kWindowVerticalZoomAttribute = 1u << 2,
  kWindowFullZoomAttribute = kWindowHorizontalZoomAttribute | kWindowVerticalZoomAttribute,
  kWindowCollapseBoxAttribute = 1u << 3,
  kWindowResizableAttribute = 1u << 4,
  kWindowSideTitlebarAttribute = 1u << 5,
  kWindowStandardDocumentAttributes =
      kWindowCloseBoxAttribute | kWindowFullZoomAttribute | kWindowCollapseBoxAttribute | kWindowResizableAttribute,
};
enum : WindowClass { kDocumentWindowClass = 6, kMovableModalWindowClass = 3, kAlertWindowClass = 1 };

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
void DisposeWindow(WindowRef window);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
OSStatus CollapseWindow(WindowRef window, Boolean collapse);
Boolean IsWindowCollapsed(WindowRef window);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* out);
void SetWTitle(WindowRef window, ConstStr255Param title);
void GetWTitle(WindowRef window, StringPtr title);
void MoveWindow(WindowRef window, SInt16 h, SInt16 v, Boolean front);
void SizeWindow(WindowRef window, SInt16 width, SInt16 height, Boolean update);

// Screens (graphics devices): the main screen first.
struct GDevice {
  Rect gdRect;
  bool active = true;
};
using GDHandle = GDevice*;
enum : SInt16 { screenActive = 15 };
GDHandle GetDeviceList();
GDHandle GetNextDevice(GDHandle device);
GDHandle GetMainDevice();
Boolean TestDeviceAttribute(GDHandle device, SInt16 attribute);

namespace emu {
class Machine;
}
namespace carbon {
// The machine's screens; one of 1024 x 768 unless set.
void SetScreens(emu::Machine& machine, const std::vector<Rect>& screens);
}  // namespace carbon

// A control of the Control Manager; the class library's controls own one.
struct OpaqueControlRef {
  void* owner = nullptr;
  std::string helpTag;
};
using ControlRef = OpaqueControlRef*;
