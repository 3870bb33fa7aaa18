// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtsingleapplication.h"
#include "qtlocalpeer.h"
#include "qtlockedfile.h"

#include <QFile>
#include <QWidget>

#include <unistd.h>

namespace SharedTools {

namespace {
// Keeps a table of process ids in a mapped file and gives each listed process a QtLocalPeer named
// after the application id and its pid. The constructor opens the table, notes the first live
// instance in _firstPeer, adds itself and starts its own peer, all under one lock file; the
// destructor takes the same lock to remove itself. A pid counts as running when its peer's lock
// cannot be taken, so entries of crashed processes may stay in the table for a while. The 1024
// bytes make 128 slots of 8 bytes.
constexpr int maxEntries = QtSingleApplication::instanceTableSize / static_cast<int>(sizeof(qint64));

// The live entries run up to the first 0; never past the segment.
int liveEntryCount(const qint64 *pids)
{
    int count = 0;
    while (count < maxEntries && pids[count] != 0)
        ++count;
    return count;
}
} // namespace

QtSingleApplication::QtSingleApplication(const QString &appId, int &argc, char **argv)
    : QApplication(argc, argv)
    , _appId(appId)
{
    QtLocalPeer::setRuntimeFolderName(appId);
    const QString folder = QtLocalPeer::runtimeFolder();
    if (folder.isEmpty()) {
        qWarning("No private folder for the single-instance files, running alone");
        return;
    }

    QtLockedFile lockFile(instancesLockFileName());
    lockFile.setRemoveOnUnlock(false); // others open it by name; removing it would split the lock
    lockFile.open(QIODevice::ReadWrite);
    lockFile.lock(QtLockedFile::WriteLock);

    const bool attached = openInstanceTable();
    // Without a table there is no peer either: _pidPeer stays null and this instance receives no
    // messages.
    if (!_instances) {
        lockFile.unlock();
        return;
    }
    registerInstance(_pids, attached);

    _pidPeer = new QtLocalPeer(this, peerId(QCoreApplication::applicationPid()));
    connect(_pidPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
    // Called for its effect: it takes the peer's lock and starts listening. This has to happen
    // before the table is unlocked, or another instance could read this pid, find its lock free
    // and take it for dead.
    _pidPeer->isClient();

    lockFile.unlock();
}

void QtSingleApplication::registerInstance(qint64 *pids, bool attached)
{
    int count = liveEntryCount(pids);
    if (attached) {
        for (int i = 0; i < count && _firstPeer == -1; ++i) {
            if (isRunning(pids[i]))
                _firstPeer = pids[i];
        }
    }

    // The last slot is kept for the closing 0: with 126 entries the new pid goes to slot 126 and
    // the 0 to slot 127, while 127 entries count as full.
    if (count >= maxEntries - 1) {
        // Crashed instances fill the table; keep only those that still run.
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            // kept never runs ahead of i, so packing in place overwrites no unread entry: 100
            // (dead), 200, 300 becomes 200, 300.
            if (isRunning(pids[i]))
                pids[kept++] = pids[i];
        }
        count = kept;
        pids[count] = 0;
    }
    if (count >= maxEntries - 1) {
        qWarning("The instance table is full, this instance runs unlisted");
        return;
    }
    pids[count] = QCoreApplication::applicationPid();
    pids[count + 1] = 0;
}

// Opens (or creates) the table; true when it existed already. Called under the table lock.
bool QtSingleApplication::openInstanceTable()
{
    auto *file = new QFile(QtLocalPeer::runtimeFolder() + QLatin1Char('/') + QtLocalPeer::appSessionId(_appId)
                               + QLatin1String("-table"),
                           this);
    bool attached = false;
    uchar *data = nullptr;
    if (file->open(QIODevice::ReadWrite)) {
        // Any other size, such as that of a file just created, means there is no usable table, so
        // it is written anew with zeros.
        attached = file->size() == instanceTableSize;
        if (!attached) {
            file->resize(0);
            file->write(QByteArray(instanceTableSize, '\0'));
            file->flush();
        }
        // Mapped only at full size, since touching a mapped page beyond the end of the file raises
        // SIGBUS.
        if (file->size() == instanceTableSize)
            data = file->map(0, instanceTableSize);
    }
    if (!data) {
        qWarning("Failed to initialize instances shared memory: %s", qPrintable(file->errorString()));
        delete file;
        return false;
    }
    _instances = file;
    _pids = reinterpret_cast<qint64 *>(data);
    return attached;
}

QtSingleApplication::~QtSingleApplication()
{
    if (!_instances)
        return;
    const qint64 ownPid = QCoreApplication::applicationPid();
    QtLockedFile lockFile(instancesLockFileName());
    lockFile.setRemoveOnUnlock(false);
    lockFile.open(QIODevice::ReadWrite);
    lockFile.lock(QtLockedFile::WriteLock);

    qint64 *pids = _pids;
    const int count = liveEntryCount(pids);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // The own pid is compared first, as record locks do not conflict within one process and a
        // probe could not show that it runs.
        if (pids[i] != ownPid && isRunning(pids[i]))
            pids[kept++] = pids[i];
    }
    if (kept < maxEntries)
        pids[kept] = 0;
    lockFile.unlock();
}

QString QtSingleApplication::peerId(qint64 pid) const
{
    return _appId + QLatin1Char('-') + QString::number(pid);
}

QString QtSingleApplication::runningInstanceSocket() const
{
    return QtLocalPeer::socketPath(peerId(_firstPeer));
}

QString QtSingleApplication::instancesLockFileName() const
{
    return QtLocalPeer::runtimeFolder() + QLatin1Char('/') + QtLocalPeer::appSessionId(_appId)
        + QLatin1String("-instances");
}

bool QtSingleApplication::isRunning(qint64 pid)
{
    if (pid == -1)
        pid = _firstPeer;
    if (pid == -1)
        return false;
    // The probe is itself a peer for that pid: if the process is gone, it gets the lock for a
    // moment, and its destructor releases it again.
    QtLocalPeer peer(nullptr, peerId(pid));
    return peer.isClient();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout, qint64 pid)
{
    if (pid == -1)
        pid = _firstPeer;
    if (pid == -1)
        return false;
    QtLocalPeer peer(nullptr, peerId(pid));
    return peer.sendMessage(message, timeout, _block);
}

void QtSingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    _activationWindow = window;
    if (!_pidPeer)
        return;
    if (activateOnMessage)
        connect(_pidPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(_pidPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
}

void QtSingleApplication::activateWindow()
{
    if (!_activationWindow)
        return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    _activationWindow->setWindowState(_activationWindow->windowState() & ~Qt::WindowMinimized);
    _activationWindow->raise();
    _activationWindow->activateWindow();
}

} // namespace SharedTools
