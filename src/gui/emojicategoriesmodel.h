// SPDX-License-Identifier: GPL-2.0-or-later
// The category rows of the emoji picker's header: an icon and the key of the list it selects.
// The rows are the built-in catalogue's (emojicatalogue.cpp), filled before main; the emoji
// model owns one list model over them.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace SKV {

class EmojiCategoriesModel : public QAbstractListModel
{
public:
    struct Category
    {
        QString emoji;
        QString label;
    };

    static std::vector<Category> categories;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Role 0 is the category's emoji, role 1 its key.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace SKV
