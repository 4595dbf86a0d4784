#pragma once
// BSD file calls on the machine's Mac file system (paths are Mac paths).
// Descriptors are those of the host and work with read, write, fstat and
// close.
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

namespace bsd {

int open(const char* macPath, int flags, mode_t mode = 0);
// The C library's stream on a Mac path; writing modes need the right to write there.
std::FILE* fopen(const char* macPath, const char* mode);
int lstat(const char* macPath, struct ::stat* st);
int stat(const char* macPath, struct ::stat* st);
int unlink(const char* macPath);
// Replaces the trailing "XXXXXX" of the Mac path with letters that make a
// new folder, created with access for its owner only; the template or null.
char* mkdtemp(char* macTemplate);
int rmdir(const char* macPath);
// The real user id: the user who started the program, also when it runs
// with administrator rights.
uid_t getuid();

}  // namespace bsd
