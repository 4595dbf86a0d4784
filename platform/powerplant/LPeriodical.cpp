/*
 * Keeps idlers and repeaters in two lists of the current session and gives each listed object time
 * through SpendTime. Starting twice adds no second entry, and the destructor leaves both lists so
 * that neither keeps a dangling pointer.
 */
#include "platform/powerplant/LPeriodical.h"

#include <algorithm>

#include "platform/powerplant/Session.h"

using pp::detail::Current;

namespace {
bool Has(const std::vector<LPeriodical*>& v, const LPeriodical* p) { return std::find(v.begin(), v.end(), p) != v.end(); }
void Devote(std::vector<LPeriodical*>& list, const EventRecord& event) {
  // SpendTime may start or stop periodicals, so the loop walks a copy. One removed meanwhile is
  // skipped without being dereferenced; one added waits for the next pass.
  std::vector<LPeriodical*> snapshot = list;
  for (LPeriodical* p : snapshot)
    if (Has(list, p)) p->SpendTime(event);
}
}  // namespace

LPeriodical::~LPeriodical() {
  StopIdling();
  StopRepeating();
}

void LPeriodical::StartIdling() {
  if (!IsIdling()) Current().idlers.push_back(this);
}
void LPeriodical::StopIdling() { std::erase(Current().idlers, this); }
bool LPeriodical::IsIdling() const { return Has(Current().idlers, this); }
void LPeriodical::StartRepeating() {
  if (!IsRepeating()) Current().repeaters.push_back(this);
}
void LPeriodical::StopRepeating() { std::erase(Current().repeaters, this); }
bool LPeriodical::IsRepeating() const { return Has(Current().repeaters, this); }

void LPeriodical::DevoteTimeToIdlers(const EventRecord& event) { Devote(Current().idlers, event); }
void LPeriodical::DevoteTimeToRepeaters(const EventRecord& event) { Devote(Current().repeaters, event); }
bool LPeriodical::AnyPeriodicals() { return !Current().idlers.empty() || !Current().repeaters.empty(); }
