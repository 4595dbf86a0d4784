/*
 * Links broadcasters and listeners in both directions: each side lists the other, and either
 * destructor removes the links. Messages go out over a copy of the listener list, so listeners may
 * come and go meanwhile. A broadcaster deleted by one of its own listeners ends its broadcast
 * through the shared mAlive flag.
 */
#include "platform/powerplant/LBroadcaster.h"

#include <algorithm>

LBroadcaster::~LBroadcaster() {
  *mAlive = false;
  std::vector<LListener*> listeners = mListeners;
  for (LListener* l : listeners) {
    if (!HasListener(l)) continue;
    // Unlinked first, so HasBroadcaster is already false when the message arrives. Listeners that
    // stopped listening are told too.
    std::erase(l->mBroadcasters, this);
    l->ListenToMessage(msg_BroadcasterDied, this);
  }
}

void LBroadcaster::AddListener(LListener* listener) {
  if (!listener || HasListener(listener)) return;
  mListeners.push_back(listener);
  listener->mBroadcasters.push_back(this);
}

void LBroadcaster::RemoveListener(LListener* listener) {
  if (!listener) return;
  std::erase(mListeners, listener);
  std::erase(listener->mBroadcasters, this);
}

bool LBroadcaster::HasListener(const LListener* listener) const {
  return std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end();
}

void LBroadcaster::BroadcastMessage(MessageT message, void* param) {
  if (!mIsBroadcasting) return;
  std::vector<LListener*> listeners = mListeners;
  // This reference keeps the flag readable after the broadcaster is gone; it is tested before
  // HasListener touches any member.
  std::shared_ptr<bool> alive = mAlive;
  for (LListener* l : listeners) {
    if (!*alive) return;
    if (HasListener(l) && l->IsListening()) l->ListenToMessage(message, param);
  }
}

LListener::~LListener() {
  std::vector<LBroadcaster*> broadcasters = mBroadcasters;
  for (LBroadcaster* b : broadcasters) std::erase(b->mListeners, this);
}

bool LListener::HasBroadcaster(const LBroadcaster* b) const {
  return std::find(mBroadcasters.begin(), mBroadcasters.end(), b) != mBroadcasters.end();
}
