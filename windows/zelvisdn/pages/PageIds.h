#pragma once
// Ids of the per-controller list pages (COM ports, NDIS settings, incoming
// and outgoing calls, analog port, SMS centres) that several of them share,
// and the strings of their own that stand at ids of their own.
#include "windows/zelvisdn/model/ModelResource.h"

// Controls every per-controller page has.
constexpr int IDC_PAGE_CONTROLLER = 1500;
constexpr int IDC_PAGE_CONTROLLER_LABEL = 1501;
constexpr int IDC_PAGE_LIST = 1503;
constexpr int IDC_PAGE_ADD = 1009;
constexpr int IDC_PAGE_REPLACE = 1010;
constexpr int IDC_PAGE_DELETE = 1011;

// Strings (German at the id, English at id + 100, French at id + 200).
constexpr unsigned IDS_PAGE_ADD = 3000;
constexpr unsigned IDS_PAGE_REPLACE = 3001;
constexpr unsigned IDS_PAGE_DELETE = 3002;
constexpr unsigned IDS_PAGE_CONTROLLER = 3023;
constexpr unsigned IDS_PAGE_NEW = 3027;
constexpr unsigned IDS_PAGE_MSN = 5002;
constexpr unsigned IDS_DUPLICATE_CAPTION = 30000;

// Texts whose usual ids the model's own messages hold.
constexpr unsigned IDS_COM_ADD_NOT_DYNAMIC = 31500;  // the port comes with the next restart
constexpr unsigned IDS_COM_ADD_FAILED = 31501;       // the port's registry key could not be made
constexpr unsigned IDS_COM_PORT_EXISTS = 31502;      // another port has this name
constexpr unsigned IDS_SMS_NET = 31503;
constexpr unsigned IDS_SMS_CENTRE = 31504;
constexpr unsigned IDS_SMS_TAP_ANALOG = 31505;
constexpr unsigned IDS_SMS_UCP_ANALOG = 31506;
