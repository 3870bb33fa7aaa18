// SPDX-License-Identifier: GPL-2.0-or-later
// One editor the server offers for opening files in the browser. The account creates them
// from the direct-editing reply; capabilities only point at them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QMimeType;

namespace SKV {

class DirectEditor : public QObject
{
    Q_OBJECT

public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    QString id() const { return _id; }
    QString name() const { return _name; }
    QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace SKV
