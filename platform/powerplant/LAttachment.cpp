/*
 * Runs small behaviours ahead of a host's own work. ExecuteAttachments passes a message to the
 * host's attachments in list order; Execute filters it, calls ExecuteSelf and reports whether the
 * host may go on. A host's constructor makes it the session's default, and attachments built from
 * a stream add themselves to that default, so the host must exist before them.
 */
#include "platform/powerplant/LAttachment.h"

#include <algorithm>

#include "platform/powerplant/LStream.h"
#include "platform/powerplant/Session.h"

LAttachment::LAttachment(MessageT message, Boolean executeHost) : mMessage(message), mExecuteHost(executeHost) {}

LAttachment::LAttachment(LStream* stream) : mMessage(0), mExecuteHost(true) {
  UInt8 execute = 1, owns = 1;
  *stream >> mMessage >> execute >> owns;
  mExecuteHost = execute;
  mHostOwns = owns != 0;
  // Without a default host the attachment stays unattached, and no host will delete it.
  if (LAttachable* host = LAttachable::GetDefaultAttachable()) host->AddAttachment(this, nullptr, mHostOwns);
}

LAttachment::~LAttachment() {
  if (mOwnerHost) mOwnerHost->RemoveAttachment(this);
}

Boolean LAttachment::Execute(MessageT message, void* param) {
  if (mMessage != msg_AnyMessage && mMessage != message) return true;
  // Runs before mExecuteHost is read, so ExecuteSelf can change the answer for this very message
  // through SetExecuteHost.
  ExecuteSelf(message, param);
  return mExecuteHost;
}

LAttachable::LAttachable() { SetDefaultAttachable(this); }

LAttachable::~LAttachable() {
  // Detaching first keeps the destructors below from calling back into RemoveAttachment.
  // Attachments that are not owned outlive the host with a null owner.
  for (LAttachment* a : std::vector<LAttachment*>(mAttachments)) a->SetOwnerHost(nullptr);
  for (LAttachment* a : std::vector<LAttachment*>(mOwned)) delete a;
  if (GetDefaultAttachable() == this) SetDefaultAttachable(nullptr);
}

void LAttachable::AddAttachment(LAttachment* attachment, LAttachment* before, Boolean ownsAttachment) {
  if (!attachment) return;
  if (attachment->GetOwnerHost()) attachment->GetOwnerHost()->RemoveAttachment(attachment);
  // Looked up after the detach above, which may have changed this same list. A null or unknown
  // before gives end(), so the attachment is appended.
  auto at = std::find(mAttachments.begin(), mAttachments.end(), before);
  mAttachments.insert(at, attachment);
  attachment->SetOwnerHost(this);
  if (ownsAttachment) mOwned.push_back(attachment);
}

void LAttachable::RemoveAttachment(LAttachment* attachment) {
  std::erase(mAttachments, attachment);
  std::erase(mOwned, attachment);
  if (attachment && attachment->GetOwnerHost() == this) attachment->SetOwnerHost(nullptr);
}

Boolean LAttachable::ExecuteAttachments(MessageT message, void* param) {
  Boolean executeHost = true;
  // The copy lets attachments add or remove others while they run; one removed before its turn is
  // skipped. Execute stands left of the && so that later attachments still run after a refusal.
  for (LAttachment* a : std::vector<LAttachment*>(mAttachments))
    if (std::find(mAttachments.begin(), mAttachments.end(), a) != mAttachments.end())
      executeHost = a->Execute(message, param) && executeHost;
  return executeHost;
}

void LAttachable::SetDefaultAttachable(LAttachable* a) { pp::detail::Current().defaultAttachable = a; }
LAttachable* LAttachable::GetDefaultAttachable() { return pp::detail::Current().defaultAttachable; }

LYieldAttachment::LYieldAttachment(SInt32 quantum) : LAttachment(msg_Event), mQuantum(quantum) {}
LYieldAttachment::LYieldAttachment(LStream* stream) : LAttachment(stream), mQuantum(-1) { *stream >> mQuantum; }

// No cooperative thread package runs here yet: the attachment only keeps its quantum.
void LYieldAttachment::ExecuteSelf(MessageT, void*) {}

LKeyScrollAttachment::LKeyScrollAttachment(LStream* stream) : LAttachment(stream) { *stream >> mViewID; }
