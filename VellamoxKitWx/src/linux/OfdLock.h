// Open file description locks on a whole file (not installed: shared by the
// serial port's lock here and the device claims of the programs built with
// the kit). Tested and taken in one step, so two programs starting together
// cannot both get one, and bound to one open of the file: another descriptor
// of the same file in the same process neither shares nor drops it. They
// conflict with classic fcntl locks too.
#pragma once

#include <fcntl.h>

namespace VLK {

inline struct flock WholeFileLock(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

/// Takes (F_WRLCK, F_RDLCK) or drops (F_UNLCK) the lock without waiting.
inline bool SetWholeFileLock(int fd, short type)
{
    struct flock lock = WholeFileLock(type);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

/// True when another open of the file holds a lock that a write lock of this
/// one would conflict with; false also when that cannot be told.
inline bool WholeFileLockedElsewhere(int fd)
{
    struct flock query = WholeFileLock(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

} // namespace VLK
