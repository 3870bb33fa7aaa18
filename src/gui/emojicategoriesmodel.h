// SPDX-License-Identifier: GPL-2.0-or-later
// The category rows of the emoji picker's header: an icon and the key of the list it selects.
// The rows are the built-in catalogue's (emojicatalogue.cpp), filled before main.
#pragma once

#include <QString>

#include <vector>

namespace SKV {

class EmojiCategoriesModel
{
public:
    struct Category
    {
        QString emoji;
        QString label;
    };

    static std::vector<Category> categories;
};

} // namespace SKV
