#pragma once
#include "platform/macsys/SCPreferences.h"
#include "platform/macsys/SCSchemaDefinitions.h"
