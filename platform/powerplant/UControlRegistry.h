#pragma once
// Registers the class library's classes for creation from window resources.
class UControlRegistry {
 public:
  // The Appearance controls: push, check box, radio button and group,
  // popup, bevel button, image well, icon control, static text, edit text,
  // slider, scroller, table.
  static void RegisterClasses();
};
