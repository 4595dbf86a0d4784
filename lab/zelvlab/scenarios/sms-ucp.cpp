// An SMS program on a workstation sends a short message in PDU mode through
// a protocol-9 virtual COM port; zelvcom picks the centre by the number's
// prefix, dials it over X.75 and hands the message over with UCP
// operation 01. A second message gets the centre's negative acknowledgement.
#include "lab/zelvlab/scenarios/SmsWorkstation.h"

ZELVLAB_NAMED_SCENARIO(sms_ucp, "sms-ucp",
                       "A short message through a protocol-9 COM port to a UCP centre over X.75") {
  lab::sms::RunSmsScenario(ctx, sim::smsc::PagingProtocol::kUcp);
}
