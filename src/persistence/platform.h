#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

// The few calls that differ between operating systems. POSIX systems get the full behaviour;
// elsewhere each falls back to what standard C++ offers, as noted.
namespace NES::platform {

// Creates `path` for writing, failing (nullptr, errno set) when any entry of that name exists,
// a symbolic link included, so that nothing planted at the name is ever written through.
// Elsewhere: C11's exclusive "x" mode.
std::FILE* createExclusive(const std::string& path);

// Pushes a file's written bytes to the disk (after fflush). Elsewhere: nothing beyond fflush.
bool syncFile(std::FILE* file);

// Pushes a folder's entries to the disk, so that a rename in it survives a power cut.
// Elsewhere: nothing.
std::error_code syncFolder(const std::string& folder);

// This process, and whether a process that once had the given id has ended (false when
// unsure). Elsewhere: 0, and never known to have ended.
int64_t processId();
bool processEnded(int64_t id);

} // namespace NES::platform
