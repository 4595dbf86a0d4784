/*
 * Stores number and text, and logs them only when an application object exists to write with.
 */
#include "windows/zelvisdn/model/Exceptions.h"

#include "windows/zelvisdn/model/ConfigApp.h"

CDataException::CDataException(DWORD number, std::string text) : number_(number), text_(std::move(text)) {
  if (CConfigApp* app = ConfigApp())
    app->WriteLogF(1, "LoadParam", "Data Exception -> No: $%X, Text: %s", number_, text_.c_str());
}
