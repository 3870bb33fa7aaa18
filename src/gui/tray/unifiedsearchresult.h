// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the unified search: a result of a search provider, or the row that fetches more
// of a provider's results.
#pragma once

#include <QString>
#include <QUrl>

#include <limits>

namespace SKV {

struct UnifiedSearchResult
{
    enum Type : quint8 {
        Default = 0,
        FetchMoreTrigger = 1,
    };

    static QString typeAsString(Type type)
    {
        switch (type) {
        case Default:
            return QStringLiteral("Default");
        case FetchMoreTrigger:
            return QStringLiteral("FetchMoreTrigger");
        }
        return {};
    }

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    int order = std::numeric_limits<int>::max();
    QUrl resourceUrl;
    QString darkIconsUrl; // one or two image URLs joined by ";"
    QString lightIconsUrl;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;
};

} // namespace SKV
