// SPDX-License-Identifier: GPL-2.0-or-later
// Virtual files marked by an extended attribute: a file not downloaded keeps its own name and is
// a one-byte placeholder carrying the marker. Pin states in the folder's journal decide, during
// the directory walk, what gets hydrated or dehydrated. The folder owns its VfsXAttr; the
// object holds nothing beyond the setup parameters.
#pragma once

#include "placeholdervfs.h"

namespace SKV {

class VfsXAttr : public PlaceholderVfs
{
    Q_OBJECT

public:
    explicit VfsXAttr(QObject *parent = nullptr);
    ~VfsXAttr() override;

    Mode mode() const override { return XAttr; }
    QString fileSuffix() const override { return QString(); }
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    QString unmarkPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *dirPath) override;

protected:
    const QLoggingCategory &logCategory() const override;
    void startImpl(const VfsSetupParams &) override { }
};

} // namespace SKV
