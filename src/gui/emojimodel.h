// SPDX-License-Identifier: GPL-2.0-or-later
// The emoji picker's lists, one per category key. The lists are the built-in catalogue's
// (emojicatalogue.cpp): filled before main, never changed, shared by every reader.
#pragma once

#include "emoji.h"

#include <QVariantList>

namespace SKV {

class EmojiModel
{
public:
    static QVariantList people;
    static QVariantList nature;
    static QVariantList food;
    static QVariantList activity;
    static QVariantList travel;
    static QVariantList objects;
    static QVariantList symbols;
    static QVariantList flags;
};

} // namespace SKV
