#pragma once
// Ids the COM-port, NDIS, incoming-call, outgoing-line, analog-port and SMS
// pages share beyond those of Resource.h, and the strings of theirs that
// stand at ids of their own.
#include "windows/zelvisdn/pages/Resource.h"

constexpr int IDC_PAGE_LIST = 1503;  // the sortable list of a list page

// Strings (German at the id, English at id + 100, French at id + 200).
constexpr unsigned IDS_PAGE_NEW = 3027;
constexpr unsigned IDS_PAGE_MSN = 5002;  // "MSN / DN"
// Texts the MSN page brings.
constexpr unsigned IDS_PAGE_SUBADDRESS = 5003;
constexpr unsigned IDS_PAGE_NUMBER_EXISTS = 5004;
// Texts whose usual ids the model's own messages hold.
constexpr unsigned IDS_COM_ADD_NOT_DYNAMIC = 31500;  // the port comes with the next restart
constexpr unsigned IDS_COM_ADD_FAILED = 31501;       // the port's registry key could not be made
constexpr unsigned IDS_COM_PORT_EXISTS = 31502;      // another port has this name
constexpr unsigned IDS_SMS_NET = 31503;
constexpr unsigned IDS_SMS_CENTRE = 31504;
constexpr unsigned IDS_SMS_TAP_ANALOG = 31505;
constexpr unsigned IDS_SMS_UCP_ANALOG = 31506;
