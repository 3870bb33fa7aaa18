// SPDX-License-Identifier: GPL-2.0-or-later
// Virtual files marked by a name suffix: a file not downloaded is a one-byte placeholder named
// after it plus ".vantora". Pin states live in the folder's journal. The folder owns its
// VfsSuffix; the object holds nothing beyond the setup parameters.
#pragma once

#include "placeholdervfs.h"

namespace SKV {

class VfsSuffix : public PlaceholderVfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    QString unmarkPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *dirPath) override;

protected:
    const QLoggingCategory &logCategory() const override;
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace SKV
