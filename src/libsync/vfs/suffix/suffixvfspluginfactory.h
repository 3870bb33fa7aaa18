// SPDX-License-Identifier: GPL-2.0-or-later
// The suffix plug-in's root object: the loader asks it for one VfsSuffix per sync folder, and
// the caller owns what it creates.
#pragma once

#include "plugin.h"
#include "vfssuffix.h"

namespace SKV {

class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SKV_PLUGINFACTORY_IID FILE "vfspluginmetadata.json")
    Q_INTERFACES(SKV::PluginFactory)
};

} // namespace SKV
