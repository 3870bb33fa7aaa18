// SPDX-License-Identifier: GPL-2.0-or-later
// The factory a loadable plug-in exposes through its root object. The loader owns nothing
// here: the root object belongs to the plug-in loader, created objects to the caller.
#pragma once

#include <QObject>
#include <QString>

// Shared by the loader and every plug-in's Q_PLUGIN_METADATA.
#define SKV_PLUGINFACTORY_IID "org.corvane.PluginFactory"

namespace SKV {

class PluginFactory
{
public:
    virtual ~PluginFactory();
    virtual QObject *create(QObject *parent) = 0;
};

template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

// "Vantorasync_vfs_suffix" for type "vfs" and name "suffix": no folder, prefix or extension,
// so the toolkit's loader resolves it with the platform's library naming.
QString pluginFileName(const QString &type, const QString &name);

} // namespace SKV

Q_DECLARE_INTERFACE(SKV::PluginFactory, SKV_PLUGINFACTORY_IID)
