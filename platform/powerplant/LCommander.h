#pragma once
// Commanders form a chain from the target (the commander that gets commands
// and keys first) up to the application. A commander that does not handle a
// command passes it to its supercommander.
#include <vector>

#include "platform/carbon/Events.h"
#include "platform/powerplant/PP_Types.h"

class LCommander {
 public:
  LCommander();
  explicit LCommander(LCommander* super);
  LCommander(const LCommander&) = delete;
  LCommander& operator=(const LCommander&) = delete;
  virtual ~LCommander();

  virtual Boolean ObeyCommand(CommandT command, void* param);
  virtual void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                 Str255 outName);
  // The command to the target's chain.
  Boolean ProcessCommand(CommandT command, void* param = nullptr);
  virtual Boolean HandleKeyPress(const EventRecord& keyEvent);
  Boolean ProcessKeyPress(const EventRecord& keyEvent);

  LCommander* GetSuperCommander() const { return mSuperCommander; }
  void SetSuperCommander(LCommander* super);
  const std::vector<LCommander*>& GetSubCommanders() const { return mSubCommanders; }
  // The subcommander that becomes the target when this one is made target.
  void SetLatentSub(LCommander* sub) { mLatentSub = sub; }
  LCommander* GetLatentSub() const { return mLatentSub; }
  bool IsTarget() const { return GetTarget() == this; }
  bool IsOnDuty() const;

  virtual Boolean AllowBeTarget(LCommander* newTarget);
  virtual Boolean AllowDontBeTarget(LCommander* newTarget);

  static LCommander* GetTarget();
  // Makes the commander (or its latent subcommanders) the target; false
  // when the present target refuses to let go.
  static Boolean SwitchTarget(LCommander* newTarget);
  static LCommander* GetTopCommander();
  static void SetDefaultCommander(LCommander* c);
  static LCommander* GetDefaultCommander();

 protected:
  virtual void BeTarget() {}
  virtual void DontBeTarget() {}

 private:
  LCommander* mSuperCommander = nullptr;
  std::vector<LCommander*> mSubCommanders;
  LCommander* mLatentSub = nullptr;
};
