#pragma once
// Window resources written in code: an object is its class id, its stream
// fields in the order its class reads them, and its subobjects. The helpers
// write the class library's own fields; a program's own classes append
// theirs after them.
#include <string>
#include <vector>

#include "platform/carbon/Resources.h"
#include "platform/powerplant/LPane.h"

namespace pp {

// A pane's own fields: {id, left, top, width, height}, then what differs
// from visible, enabled, unbound.
struct PaneFields {
  PaneFields(PaneIDT id, SInt32 left, SInt32 top, SInt16 width, SInt16 height)
      : id(id), left(left), top(top), width(width), height(height) {}
  PaneFields& Hidden() {
    visible = false;
    return *this;
  }
  PaneFields& Disabled() {
    enabled = false;
    return *this;
  }
  PaneFields& Bind(bool l, bool t, bool r, bool b) {
    bindings = SBooleanRect{l, t, r, b};
    return *this;
  }
  PaneFields& UserCon(SInt32 c) {
    userCon = c;
    return *this;
  }
  PaneIDT id;
  SInt32 left, top;
  SInt16 width, height;
  bool visible = true;
  bool enabled = true;
  SBooleanRect bindings;
  SInt32 userCon = 0;
};

class Obj {
 public:
  explicit Obj(ClassIDT cls) : mClass(cls) {}
  Obj& U8(UInt8 v);
  Obj& Bool(bool v) { return U8(v ? 1 : 0); }
  Obj& S16(SInt16 v);
  Obj& S32(SInt32 v);
  Obj& U32(UInt32 v);
  Obj& PStr(const std::string& text);
  Obj& RectField(const Rect& r);
  Obj& Color(const RGBColor& c);
  Obj& Bytes(const std::vector<UInt8>& bytes);
  Obj& Pane(const PaneFields& f);
  Obj& View(const SViewInfo& v = {});
  Obj& Control(MessageT message, SInt32 value, SInt32 min, SInt32 max);
  Obj& Add(Obj child);
  Obj& Add(std::vector<Obj> children);

  ClassIDT ClassID() const { return mClass; }
  // The 'PPob' records of this object and its subobjects.
  void Write(std::vector<UInt8>& out) const;

 private:
  ClassIDT mClass;
  std::vector<UInt8> mData;
  std::vector<Obj> mChildren;
};

// The class library's objects.
Obj PaneObj(ClassIDT cls, const PaneFields& f);
Obj ViewObj(const PaneFields& f, const SViewInfo& v = {}, ClassIDT cls = FourCC("view"));
Obj WindowObj(const Rect& bounds, const std::string& title, UInt32 attributes, ClassIDT cls = FourCC("wind"),
              SInt32 userCon = 0);
Obj DialogObj(const Rect& bounds, const std::string& title, UInt32 attributes, PaneIDT defaultButton,
              PaneIDT cancelButton, ClassIDT cls = FourCC("dlog"));
Obj PushButtonObj(const PaneFields& f, MessageT message, const std::string& title, bool isDefault = false);
Obj CheckBoxObj(const PaneFields& f, MessageT message, const std::string& title, SInt32 value = 0);
Obj RadioButtonObj(const PaneFields& f, MessageT message, const std::string& title, SInt32 value = 0);
Obj RadioGroupObj(const PaneFields& f, PaneIDT initiallyOn);
Obj PopupButtonObj(const PaneFields& f, MessageT message, const std::string& title, ResIDT menuID, SInt32 value = 1);
Obj BevelButtonObj(const PaneFields& f, MessageT message, const std::string& title, UInt8 behavior = 0,
                   SInt16 iconID = 0, ResIDT menuID = 0, ClassIDT cls = FourCC("bbut"));
Obj ImageWellObj(const PaneFields& f, MessageT message, SInt16 iconID, SInt32 min = 0, SInt32 max = 0,
                 ClassIDT cls = FourCC("iwel"));
Obj IconControlObj(const PaneFields& f, MessageT message, SInt16 iconID, ClassIDT cls = FourCC("icnp"));
Obj StaticTextObj(const PaneFields& f, const std::string& text, SInt16 textTraits = 0, ClassIDT cls = FourCC("stxt"));
Obj EditTextObj(const PaneFields& f, const std::string& text, SInt16 maxChars = 255, UInt8 keyFilter = 0,
                bool password = false, ClassIDT cls = FourCC("etxt"));
Obj PictureObj(const PaneFields& f, SInt16 pictureID);
Obj SliderObj(const PaneFields& f, MessageT message, SInt32 value, SInt32 min, SInt32 max);
Obj TableObj(const PaneFields& f, SInt16 rowHeight, SInt16 columns, MessageT selectionMessage = 0,
             ClassIDT cls = FourCC("tabv"));
// An attachment to the object before it.
Obj AttachmentObj(ClassIDT cls, MessageT message = -1, bool executeHost = true);

void AddPPob(carbon::ResourceFork& fork, ResIDT id, const Obj& root);
// 'RidL': the ids of the controls a window listens to.
void AddRidL(carbon::ResourceFork& fork, ResIDT id, const std::vector<PaneIDT>& panes);

}  // namespace pp
