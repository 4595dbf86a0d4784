// An SMS program on a workstation sends a short message in PDU mode through
// a protocol-9 virtual COM port; zelvcom picks the centre by the number's
// prefix, dials it over X.75 and hands the message over with TAP. A second
// message is refused by the centre and the program hears the error.
#include "lab/zelvlab/scenarios/SmsWorkstation.h"

ZELVLAB_NAMED_SCENARIO(sms_tap, "sms-tap",
                       "A short message through a protocol-9 COM port to a TAP centre over X.75") {
  lab::sms::RunSmsScenario(ctx, sim::smsc::PagingProtocol::kTap);
}
