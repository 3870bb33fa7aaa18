// SPDX-License-Identifier: GPL-2.0-or-later
// What the suffix and the xattr plug-in answer alike: nothing to stop or convert, pin states
// and availability from the folder's journal, and the file's time set on metadata updates.
// Holds no state; each plug-in adds its own placeholders on top.
#pragma once

#include "vfs.h"

class QLoggingCategory;

namespace SKV {

class PlaceholderVfs : public Vfs
{
    Q_OBJECT

public:
    explicit PlaceholderVfs(QObject *parent = nullptr);
    ~PlaceholderVfs() override;

    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override { return false; }
    Result<void, QString> updateMetadata(const QString &filePath, qint64 modtime, qint64 size,
                                         const QByteArray &fileId) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    // A real file is already what it should be.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
                                                                     const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }
    AvailabilityResult availability(const QString &folderPath) override { return availabilityInDb(folderPath); }

public Q_SLOTS:
    void fileStatusChanged(const QString &, const SKV::SyncFileStatus &) override { }

protected:
    // The plug-in's own log category.
    virtual const QLoggingCategory &logCategory() const = 0;
};

} // namespace SKV
