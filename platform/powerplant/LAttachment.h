#pragma once
// Attachments add behaviour to a host (a pane or the application) for the
// messages they are made for; a host runs its attachments before doing its
// own work, and an attachment may stop the host's own work.
#include <memory>
#include <vector>

#include "platform/powerplant/PP_Types.h"

class LStream;
class LAttachable;

enum : MessageT {
  msg_AnyMessage = -1,
  msg_Event = 810,  // the application before each event
  msg_DrawOrPrint = 811,
  msg_Click = 812,
  msg_KeyPress = 814,
  msg_FinishCreate = 820,
};

class LAttachment {
 public:
  explicit LAttachment(MessageT message = msg_AnyMessage, Boolean executeHost = true);
  explicit LAttachment(LStream* stream);  // message (s32), execute host (u8), host owns (u8)
  virtual ~LAttachment();
  // Runs ExecuteSelf for a matching message; whether the host does its own work.
  virtual Boolean Execute(MessageT message, void* param);
  MessageT GetMessage() const { return mMessage; }
  LAttachable* GetOwnerHost() const { return mOwnerHost; }
  void SetOwnerHost(LAttachable* host) { mOwnerHost = host; }
  bool HostOwns() const { return mHostOwns; }

 protected:
  virtual void ExecuteSelf(MessageT message, void* param) = 0;
  void SetExecuteHost(Boolean execute) { mExecuteHost = execute; }
  MessageT mMessage;
  Boolean mExecuteHost;
  bool mHostOwns = true;
  LAttachable* mOwnerHost = nullptr;
};

class LAttachable {
 public:
  LAttachable();
  LAttachable(const LAttachable&) = delete;
  LAttachable& operator=(const LAttachable&) = delete;
  virtual ~LAttachable();
  void AddAttachment(LAttachment* attachment, LAttachment* before = nullptr, Boolean ownsAttachment = true);
  void RemoveAttachment(LAttachment* attachment);
  Boolean ExecuteAttachments(MessageT message, void* param);
  const std::vector<LAttachment*>& GetAttachments() const { return mAttachments; }
  static void SetDefaultAttachable(LAttachable* a);
  static LAttachable* GetDefaultAttachable();

 private:
  std::vector<LAttachment*> mAttachments;
  std::vector<LAttachment*> mOwned;
};

// Gives the cooperative threads time at every event.
class LYieldAttachment : public LAttachment {
 public:
  enum { class_ID = FourCC("yld ") };
  explicit LYieldAttachment(SInt32 quantum = -1);
  explicit LYieldAttachment(LStream* stream);
  SInt32 GetQuantum() const { return mQuantum; }

 protected:
  void ExecuteSelf(MessageT message, void* param) override;
  SInt32 mQuantum;
};

// Attachments that window resources name; headless they keep their fields.
class LUndoer : public LAttachment {
 public:
  enum { class_ID = FourCC("undo") };
  LUndoer() : LAttachment(msg_AnyMessage) {}
  explicit LUndoer(LStream* stream) : LAttachment(stream) {}

 protected:
  void ExecuteSelf(MessageT, void*) override {}
};

class LColorEraseAttachment : public LAttachment {
 public:
  enum { class_ID = FourCC("cers") };
  explicit LColorEraseAttachment(LStream* stream) : LAttachment(stream) {}

 protected:
  void ExecuteSelf(MessageT, void*) override {}
};

class LKeyScrollAttachment : public LAttachment {
 public:
  enum { class_ID = FourCC("ksca") };
  explicit LKeyScrollAttachment(LStream* stream);
  PaneIDT GetViewID() const { return mViewID; }

 protected:
  void ExecuteSelf(MessageT, void*) override {}
  PaneIDT mViewID = 0;
};
