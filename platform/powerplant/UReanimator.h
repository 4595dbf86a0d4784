#pragma once
// Objects from window resources. A 'PPob' resource is a stream of tagged
// records: 'objd' (s32 length, then the class id and the object's stream
// fields), 'begs' and 'ends' around the subobjects of the object before
// them, and 'end.'. Each class registered under its class id reads its own
// fields in order; a class that reads fewer or more bytes than its record
// holds, or an unknown class id, is reported as a failure.
#include <type_traits>

#include "platform/powerplant/LAttachment.h"
#include "platform/powerplant/LPane.h"
#include "platform/powerplant/Session.h"

class LListener;
class LView;
class LCommander;

class URegistrar {
 public:
  static void RegisterClass(ClassIDT id, pp::detail::ClassCreator creator);
  static bool IsRegistered(ClassIDT id);
};

namespace pp::detail {
// A pane created from its stream, or an attachment (which attaches itself to
// the object before it) given back as null.
template <class T>
LPane* CreateFromStream(LStream* stream) {
  if constexpr (std::is_base_of_v<LAttachment, T>) {
    new T(stream);
    return nullptr;
  } else {
    return new T(stream);
  }
}
}  // namespace pp::detail

#define RegisterClass_(T) URegistrar::RegisterClass(T::class_ID, &pp::detail::CreateFromStream<T>)

class UReanimator {
 public:
  // The objects of the resource; the first one (the root) is returned,
  // every object has had FinishCreate. Null when the resource is missing.
  static LPane* ReadObjects(ResType type, ResIDT id);
  // A view from 'PPob' id inside super, with commander as the default
  // supercommander of the commanders in it; null when missing.
  template <class T>
  static T* CreateView(ResIDT id, LView* super, LCommander* commander) {
    return dynamic_cast<T*>(CreateViewImpl(id, super, commander));
  }
  // Links the listener to the controls in view: those named in 'RidL' ridlID,
  // or every control with a value message when ridlID is 0.
  static void LinkListenerToControls(LListener* listener, LView* view, ResIDT ridlID);

 private:
  static LPane* CreateViewImpl(ResIDT id, LView* super, LCommander* commander);
};
