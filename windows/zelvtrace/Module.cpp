/*
 * Describes the program to the emulated machine: Module() builds a new image by value, with
 * ZTraceMain as its routine "main" and the version strings under the language block kVersionBlock,
 * and Install() passes that image on.
 */
#include "windows/zelvtrace/Module.h"

#include "windows/zelvtrace/TraceResources.h"
#include "windows/zelvtrace/ZTrace.h"

namespace zelvtrace {

emu::ModuleImage Module() {
  emu::ModuleImage image{kProgramName, {{"main", emu::AsProc(ZTraceMain)}}, {}};
  image.version = emu::ModuleVersion{kVersionBlock,
                                     {{"FileVersion", "2.0.1.436"},
                                      {"LegalCopyright", "Copyright (C) 1999-2004 Zelvanour AG"},
                                      {"Comments", "Trace program for the Zelvanour ISDN drivers"},
                                      {"ProductName", "Zelvanour Trace"}}};
  return image;
}

void Install(emu::Machine& machine) { machine.InstallModule(Module()); }

}  // namespace zelvtrace
