#pragma once
// Finder information (a file's type and creator) and Navigation Services'
// choose-file dialog. A file's type and creator are kept beside its data in
// the host file "<name>.finder-info". Headless, the dialog takes the answer
// queued for it (ExpectChooseFile); it offers only files of the asked types,
// so an answer naming another file, or no answer, is a failure
// (platform/carbon/Failures.h) and cancels the dialog.
#include <string>

#include "platform/carbon/Files.h"
#include "platform/cf/MacTypes.h"

struct FInfo {
  OSType fdType = 0;
  OSType fdCreator = 0;
  UInt16 fdFlags = 0;
};

enum : OSErr { userCanceledErr = -128 };

// fnfErr when the file does not exist; type and creator 0 when it has none.
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info);

// Lets the user choose one existing file of one of the types (all files
// for none); userCanceledErr when the dialog is cancelled.
OSErr NavChooseFile(const OSType* types, UInt16 typeCount, FSSpec* chosen);

namespace carbon {
// The next choose-file dialog chooses the file at the Mac path; an empty
// path cancels it.
void ExpectChooseFile(std::string macPath);
std::size_t PendingChooseFileAnswers();
// Sets a file's type and creator by its Mac path.
bool SetFileTypeAndCreator(const std::string& macPath, OSType type, OSType creator);
}  // namespace carbon
