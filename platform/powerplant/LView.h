#pragma once
// Views: panes that hold subpanes in an image that scrolls under the frame.
// A view owns its subpanes.
#include <vector>

#include "platform/powerplant/LPane.h"

class LView : public LPane {
 public:
  enum { class_ID = FourCC("view") };
  LView();
  LView(const SPaneInfo& pane, const SViewInfo& view);
  // The pane's fields, then image width and height, scroll position h and
  // v, scroll unit h and v (s32 each) and reconcile overhang (u8).
  explicit LView(LStream* stream);
  ~LView() override;

  LPane* FindPaneByID(PaneIDT id) override;
  const std::vector<LPane*>& GetSubPanes() const { return mSubPanes; }
  void AddSubPane(LPane* pane);
  void RemoveSubPane(LPane* pane);
  void DeleteAllSubPanes();

  void GetScrollPosition(SPoint32& pos) const { pos = mScrollPos; }
  void GetImageSize(SDimension32& size) const { size = mImageSize; }
  void GetScrollUnit(SPoint32& unit) const { unit = mScrollUnit; }
  bool GetReconcileOverhang() const { return mReconcileOverhang != 0; }
  void ResizeImageTo(SInt32 width, SInt32 height, Boolean refresh);
  virtual void ScrollImageBy(SInt32 leftDelta, SInt32 topDelta, Boolean refresh);
  void ScrollImageTo(SInt32 left, SInt32 top, Boolean refresh);
  // Where the image's origin lies in port coordinates.
  SPoint32 ImageOriginInPort() const;

  void ResizeFrameBy(SInt16 widthDelta, SInt16 heightDelta, Boolean refresh) override;
  void Draw(void* region = nullptr) override;
  void Describe(screens::Node& node) const override;
  // The node of the view with its visible subpanes' nodes inside.
  screens::Node DescribeTree() const;

  static void SetDefaultView(LView* view);
  static LView* GetDefaultView();

 protected:
  std::vector<LPane*> mSubPanes;
  SDimension32 mImageSize;
  SPoint32 mScrollPos;
  SPoint32 mScrollUnit{1, 1};
  SInt16 mReconcileOverhang = 0;
};
