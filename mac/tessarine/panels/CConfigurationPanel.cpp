/*
 * Rejects a null device state before storing the pointer for later calls.
 */
#include "mac/tessarine/panels/CConfigurationPanel.h"

namespace tessarine {

void CConfigurationPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mTessarData = data;
}

}  // namespace tessarine
