#pragma once
// Broadcasters send messages to the listeners that listen to them.
#include <memory>
#include <vector>

#include "platform/powerplant/PP_Types.h"

class LListener;

class LBroadcaster {
 public:
  LBroadcaster() = default;
  LBroadcaster(const LBroadcaster&) = delete;
  LBroadcaster& operator=(const LBroadcaster&) = delete;
  virtual ~LBroadcaster();

  void AddListener(LListener* listener);
  void RemoveListener(LListener* listener);
  bool HasListener(const LListener* listener) const;
  void StartBroadcasting() { mIsBroadcasting = true; }
  void StopBroadcasting() { mIsBroadcasting = false; }
  bool IsBroadcasting() const { return mIsBroadcasting; }
  // Every listener that listens and is still there when its turn comes.
  void BroadcastMessage(MessageT message, void* param = nullptr);

 private:
  friend class LListener;
  std::vector<LListener*> mListeners;
  bool mIsBroadcasting = true;
  // Cleared when the broadcaster goes, also in the middle of its broadcast.
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

class LListener {
 public:
  LListener() = default;
  LListener(const LListener&) = delete;
  LListener& operator=(const LListener&) = delete;
  virtual ~LListener();

  virtual void ListenToMessage(MessageT message, void* param) = 0;
  void StartListening() { mIsListening = true; }
  void StopListening() { mIsListening = false; }
  bool IsListening() const { return mIsListening; }
  bool HasBroadcaster(const LBroadcaster* b) const;

 private:
  friend class LBroadcaster;
  std::vector<LBroadcaster*> mBroadcasters;
  bool mIsListening = true;
};
