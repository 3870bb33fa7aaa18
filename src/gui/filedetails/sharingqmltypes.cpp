// SPDX-License-Identifier: GPL-2.0-or-later
#include "sharingqmltypes.h"

#include "filetagmodel.h"
#include "sharee.h"
#include "shareemodel.h"
#include "sharemanager.h"
#include "sharemodel.h"
#include "sortedsharemodel.h"

#include <qqml.h>

namespace SKV {

// Makes the share and sharee models and the sorted share view creatable from QML as version 1.0 of
// the given module, exposes Sharee for its enum without letting QML create one, and registers the
// pointer and value types by name so that they can travel inside a QVariant.
void registerSharingQmlTypes(const char *module)
{
    qmlRegisterType<ShareModel>(module, 1, 0, "ShareModel");
    qmlRegisterType<ShareeModel>(module, 1, 0, "ShareeModel");
    qmlRegisterType<SortedShareModel>(module, 1, 0, "SortedShareModel");
    qmlRegisterUncreatableMetaObject(Sharee::staticMetaObject, module, 1, 0, "Sharee", QStringLiteral("Access to Type enum"));
    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    // Read by QML through FileDetails::fileTagModel only.
    qRegisterMetaType<FileTagModel *>("SKV::FileTagModel*");
}

} // namespace SKV
