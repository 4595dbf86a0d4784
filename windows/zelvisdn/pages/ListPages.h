#pragma once
// The resources of the COM-port, NDIS, incoming-call, outgoing-line,
// analog-port and SMS pages.
#include "platform/mfc/Resources.h"

void AddListPageResources(mfc::ResourceTable& table);
