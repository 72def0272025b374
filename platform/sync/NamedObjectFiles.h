// What the files of named objects (mutexes, events, semaphores) share: the file name that
// stands for an object name, and open-file-description locks (F_OFD_SETLK) on single bytes
// of the file, which the kernel drops when the description closes or its process ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

// The file name of an object name after prefix: the "Global\" and "Local\" namespaces are
// one here, and every character outside [A-Za-z0-9_.-] (and a leading '.') is written as
// %XX, so that any name is one file name. Empty for an empty name or one too long.
std::string NamedObjectFileName(std::string_view prefix, std::string_view name);

// Takes (type F_RDLCK or F_WRLCK) or gives back (F_UNLCK) the lock of one byte without
// waiting: false with errno EAGAIN or EACCES when another description holds a conflicting
// one. The lock calls of named objects never block: a lock wait of the kernel cannot be
// timed.
bool TryLockByte(int fd, off_t offset, short type);
// Takes the lock of one byte, looking again after growing pauses until limit: false with
// errno ETIMEDOUT when others held it that long (no wait on what another user can hold is
// without limit), or with the error of the lock call.
bool LockByteWithin(int fd, off_t offset, short type, std::chrono::milliseconds limit);
// Another description holds a lock on the byte that conflicts with a write lock.
bool ByteLockedByOthers(int fd, off_t offset);
