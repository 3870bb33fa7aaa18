// SPDX-License-Identifier: GPL-2.0-or-later
// The xattr plug-in's root object: the loader asks it for one VfsXAttr per sync folder, and
// the caller owns what it creates.
#pragma once

#include "plugin.h"
#include "vfsxattr.h"

namespace SKV {

class XattrVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsXAttr>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SKV_PLUGINFACTORY_IID FILE "vfspluginmetadata.json")
    Q_INTERFACES(SKV::PluginFactory)
};

} // namespace SKV
