/*
 * Passes commands and keys up a chain of commanders until one handles them, and tracks which
 * commander is the target. The session holds the target, the top and the default commander, while
 * the commanders hold the links between them. SwitchTarget moves the target once both sides agree
 * and records the path to it, so that a later switch to an ancestor comes back to the same
 * commander.
 */
#include "platform/powerplant/LCommander.h"

#include <algorithm>
#include <cstring>

#include "platform/powerplant/Session.h"

using pp::detail::Current;

LCommander::LCommander() : LCommander(GetDefaultCommander()) {}

LCommander::LCommander(LCommander* super) {
  SetSuperCommander(super);
  // A commander without a super becomes the top only while there is none.
  if (!super && !Current().top) Current().top = this;
}

LCommander::~LCommander() {
  auto& s = Current();
  // Done before the links are cut, because IsOnDuty walks up from the target. It also holds when a
  // subcommander is the target. Neither DontBeTarget nor BeTarget is called here.
  if (IsOnDuty()) s.target = mSuperCommander;
  for (LCommander* sub : std::vector<LCommander*>(mSubCommanders)) sub->mSuperCommander = nullptr;
  if (mSuperCommander) {
    std::erase(mSuperCommander->mSubCommanders, this);
    if (mSuperCommander->mLatentSub == this) mSuperCommander->mLatentSub = nullptr;
  }
  if (s.top == this) s.top = nullptr;
  if (s.defaultCommander == this) s.defaultCommander = nullptr;
}

void LCommander::SetSuperCommander(LCommander* super) {
  if (mSuperCommander) std::erase(mSuperCommander->mSubCommanders, this);
  mSuperCommander = super;
  if (super) super->mSubCommanders.push_back(this);
}

Boolean LCommander::ObeyCommand(CommandT command, void* param) {
  return mSuperCommander ? mSuperCommander->ObeyCommand(command, param) : false;
}

void LCommander::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                   Str255 outName) {
  if (mSuperCommander) {
    mSuperCommander->FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
    return;
  }
  // The end of the chain disables the command; outMark and outName keep what the caller put there.
  outEnabled = false;
  outUsesMark = false;
}

Boolean LCommander::ProcessCommand(CommandT command, void* param) { return ObeyCommand(command, param); }

Boolean LCommander::HandleKeyPress(const EventRecord& keyEvent) {
  return mSuperCommander ? mSuperCommander->HandleKeyPress(keyEvent) : false;
}

Boolean LCommander::ProcessKeyPress(const EventRecord& keyEvent) { return HandleKeyPress(keyEvent); }

bool LCommander::IsOnDuty() const {
  for (LCommander* c = Current().target; c; c = c->mSuperCommander)
    if (c == this) return true;
  return false;
}

Boolean LCommander::AllowBeTarget(LCommander*) { return true; }
Boolean LCommander::AllowDontBeTarget(LCommander*) { return true; }

LCommander* LCommander::GetTarget() { return Current().target; }

Boolean LCommander::SwitchTarget(LCommander* newTarget) {
  auto& s = Current();
  while (newTarget && newTarget->mLatentSub) newTarget = newTarget->mLatentSub;
  if (newTarget == s.target) return true;
  // Both sides are asked before anything changes, so a false result leaves the target and the
  // latent subs as they were.
  if (s.target && !s.target->AllowDontBeTarget(newTarget)) return false;
  if (newTarget && !newTarget->AllowBeTarget(newTarget)) return false;
  LCommander* old = s.target;
  // Set before the callbacks, so GetTarget already gives the new target inside DontBeTarget.
  s.target = newTarget;
  if (old) old->DontBeTarget();
  // With A over B over C, switching to C makes C the latent sub of B and B that of A; switching to
  // A later ends at C.
  if (newTarget) {
    // The latent chain follows the new target so that it is found again.
    for (LCommander* c = newTarget; c->mSuperCommander; c = c->mSuperCommander) c->mSuperCommander->mLatentSub = c;
    newTarget->BeTarget();
  }
  return true;
}

LCommander* LCommander::GetTopCommander() { return Current().top; }
void LCommander::SetDefaultCommander(LCommander* c) { Current().defaultCommander = c; }
LCommander* LCommander::GetDefaultCommander() { return Current().defaultCommander; }
