#pragma once
// Periodicals get time from the event loop: idlers at every null event,
// repeaters at every turn of the loop. The loop turns at least once a tick
// (1/60 s of virtual time) while there is a periodical.
#include "platform/carbon/Events.h"

class LPeriodical {
 public:
  LPeriodical() = default;
  LPeriodical(const LPeriodical&) = delete;
  LPeriodical& operator=(const LPeriodical&) = delete;
  virtual ~LPeriodical();

  virtual void SpendTime(const EventRecord& event) = 0;
  void StartIdling();
  void StopIdling();
  bool IsIdling() const;
  void StartRepeating();
  void StopRepeating();
  bool IsRepeating() const;

  static void DevoteTimeToIdlers(const EventRecord& event);
  static void DevoteTimeToRepeaters(const EventRecord& event);
  static bool AnyPeriodicals();
};
