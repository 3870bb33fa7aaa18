// SPDX-License-Identifier: GPL-2.0-or-later
#include "directeditor.h"

#include <QMimeType>

namespace SKV {

// Holds one editor's id and name with two independent MIME type lists, which are filled by
// appending and searched by name.
DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    // Compares the type's canonical name exactly; parent types and aliases are not tried.
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

} // namespace SKV
