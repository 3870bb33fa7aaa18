// SPDX-License-Identifier: GPL-2.0-or-later
#include "fulldisk.h"

#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace SKV {
namespace Test {

namespace {

// Wraps SQLite's default VFS in a shim that forwards file calls to the real layer but can answer
// writes with SQLITE_FULL. shimOpen marks a file as watched when its name starts with the prefix,
// and each later write checks that mark and the full flag. The prefix, flag, counter and real VFS
// sit in one process-wide state, which the plain callback functions can reach without an object.
// The prefix must be set before a database is opened, because the mark is not worked out again
// afterwards.
struct State
{
    sqlite3_vfs *real = nullptr;
    QByteArray prefix;
    // Atomic, so a test may switch it while another thread writes through SQLite.
    std::atomic<bool> full{false};
    std::atomic<int> refused{0};
};

State &state()
{
    static State s;
    return s;
}

// The file as SQLite sees it, with the real file right behind it in the same allocation.
struct ShimFile
{
    sqlite3_file base;
    bool watched;
    // Adding 1 steps over one whole ShimFile, so this address is valid only in a block that has
    // room for both files, which szOsFile in shimVfs() asks for.
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

ShimFile *shim(sqlite3_file *file)
{
    return reinterpret_cast<ShimFile *>(file);
}

bool refuse(sqlite3_file *file)
{
    // Writes to unwatched files, or while the flag is clear, neither fail nor count.
    if (!shim(file)->watched || !state().full)
        return false;
    ++state().refused;
    return true;
}

int shimClose(sqlite3_file *f) { return shim(f)->real()->pMethods->xClose(shim(f)->real()); }
int shimRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return shim(f)->real()->pMethods->xRead(shim(f)->real(), buffer, amount, offset);
}
int shimWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    // The refusal comes before the real write, so the file keeps its old bytes. Overwriting
    // existing pages is refused as well, although that would need no new space.
    if (refuse(f))
        return SQLITE_FULL;
    return shim(f)->real()->pMethods->xWrite(shim(f)->real(), buffer, amount, offset);
}
int shimTruncate(sqlite3_file *f, sqlite3_int64 size) { return shim(f)->real()->pMethods->xTruncate(shim(f)->real(), size); }
int shimSync(sqlite3_file *f, int flags) { return shim(f)->real()->pMethods->xSync(shim(f)->real(), flags); }
int shimFileSize(sqlite3_file *f, sqlite3_int64 *size) { return shim(f)->real()->pMethods->xFileSize(shim(f)->real(), size); }
int shimLock(sqlite3_file *f, int level) { return shim(f)->real()->pMethods->xLock(shim(f)->real(), level); }
int shimUnlock(sqlite3_file *f, int level) { return shim(f)->real()->pMethods->xUnlock(shim(f)->real(), level); }
int shimCheckReservedLock(sqlite3_file *f, int *out)
{
    return shim(f)->real()->pMethods->xCheckReservedLock(shim(f)->real(), out);
}
int shimFileControl(sqlite3_file *f, int op, void *arg)
{
    return shim(f)->real()->pMethods->xFileControl(shim(f)->real(), op, arg);
}
int shimSectorSize(sqlite3_file *f) { return shim(f)->real()->pMethods->xSectorSize(shim(f)->real()); }
int shimDeviceCharacteristics(sqlite3_file *f)
{
    return shim(f)->real()->pMethods->xDeviceCharacteristics(shim(f)->real());
}
int shimShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    return shim(f)->real()->pMethods->xShmMap(shim(f)->real(), page, size, extend, out);
}
int shimShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return shim(f)->real()->pMethods->xShmLock(shim(f)->real(), offset, n, flags);
}
void shimShmBarrier(sqlite3_file *f) { shim(f)->real()->pMethods->xShmBarrier(shim(f)->real()); }
int shimShmUnmap(sqlite3_file *f, int deleteFlag) { return shim(f)->real()->pMethods->xShmUnmap(shim(f)->real(), deleteFlag); }
int shimFetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
{
    return shim(f)->real()->pMethods->xFetch(shim(f)->real(), offset, amount, out);
}
int shimUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *page)
{
    return shim(f)->real()->pMethods->xUnfetch(shim(f)->real(), offset, page);
}

// The leading 3 is the interface version: it tells SQLite that the shared-memory methods (from
// version 2) and the fetch pair (from version 3) are filled in.
const sqlite3_io_methods shimMethods = {
    3, shimClose, shimRead, shimWrite, shimTruncate, shimSync, shimFileSize, shimLock, shimUnlock,
    shimCheckReservedLock, shimFileControl, shimSectorSize, shimDeviceCharacteristics, shimShmMap, shimShmLock,
    shimShmBarrier, shimShmUnmap, shimFetch, shimUnfetch,
};

int shimOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    ShimFile *f = shim(file);
    // SQLite calls xClose even after a failed open if pMethods is set, so it stays null until the
    // real open has succeeded.
    f->base.pMethods = nullptr;
    const int rc = state().real->xOpen(state().real, name, f->real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    // Temporary files come with a null name and are not watched. The comparison is of plain bytes:
    // prefix "/tmp/a" matches "/tmp/a/x.db" and "/tmp/a/x.db-wal", but also "/tmp/ab.db".
    f->watched = name && std::strncmp(name, state().prefix.constData(), size_t(state().prefix.size())) == 0;
    f->base.pMethods = &shimMethods;
    return SQLITE_OK;
}

sqlite3_vfs &shimVfs()
{
    // Built once, so registering and unregistering use the same address. The real layer is looked
    // up before the shim is first registered as default; otherwise the shim would find itself and
    // forward its calls in a circle.
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        state().real = real;
        sqlite3_vfs copy = *real;
        copy.zName = "vantora-full-disk";
        // SQLite allocates this many bytes for each open file. With a ShimFile of 16 bytes and a
        // real file of 120 it allocates 136, and the real file starts at byte 16.
        copy.szOsFile = int(sizeof(ShimFile)) + real->szOsFile;
        copy.pAppData = nullptr;
        copy.xOpen = shimOpen;
        // Everything else goes to the real layer, which asks for its own vfs in the first argument.
        copy.xDelete = [](sqlite3_vfs *, const char *name, int syncDir) { return state().real->xDelete(state().real, name, syncDir); };
        copy.xAccess = [](sqlite3_vfs *, const char *name, int flags, int *out) { return state().real->xAccess(state().real, name, flags, out); };
        copy.xFullPathname = [](sqlite3_vfs *, const char *name, int size, char *out) { return state().real->xFullPathname(state().real, name, size, out); };
        copy.xDlOpen = [](sqlite3_vfs *, const char *name) { return state().real->xDlOpen(state().real, name); };
        copy.xDlError = [](sqlite3_vfs *, int size, char *out) { state().real->xDlError(state().real, size, out); };
        copy.xDlSym = [](sqlite3_vfs *, void *handle, const char *symbol) { return state().real->xDlSym(state().real, handle, symbol); };
        copy.xDlClose = [](sqlite3_vfs *, void *handle) { state().real->xDlClose(state().real, handle); };
        copy.xRandomness = [](sqlite3_vfs *, int size, char *out) { return state().real->xRandomness(state().real, size, out); };
        copy.xSleep = [](sqlite3_vfs *, int micro) { return state().real->xSleep(state().real, micro); };
        copy.xCurrentTime = [](sqlite3_vfs *, double *out) { return state().real->xCurrentTime(state().real, out); };
        copy.xGetLastError = [](sqlite3_vfs *, int size, char *out) { return state().real->xGetLastError(state().real, size, out); };
        copy.xCurrentTimeInt64 = [](sqlite3_vfs *, sqlite3_int64 *out) { return state().real->xCurrentTimeInt64(state().real, out); };
        copy.xSetSystemCall = nullptr;
        copy.xGetSystemCall = nullptr;
        copy.xNextSystemCall = nullptr;
        // Version 2 ends with xCurrentTimeInt64, so SQLite does not look at the system-call hooks,
        // which came with version 3.
        copy.iVersion = 2;
        return copy;
    }();
    return vfs;
}

} // namespace

FullDisk::FullDisk(const QString &pathPrefix)
{
    // The state outlives each FullDisk, so what an earlier one left is reset before the shim
    // becomes the default.
    state().prefix = QFile::encodeName(pathPrefix);
    state().full = false;
    state().refused = 0;
    sqlite3_vfs_register(&shimVfs(), 1);
}

FullDisk::~FullDisk()
{
    // Files opened through the shim keep its methods after it is unregistered; with the flag
    // cleared, their later writes reach the disk again.
    state().full = false;
    sqlite3_vfs_unregister(&shimVfs());
}

void FullDisk::setFull(bool full)
{
    state().full = full;
}

int FullDisk::refusedWrites() const
{
    return state().refused;
}

} // namespace Test
} // namespace SKV
