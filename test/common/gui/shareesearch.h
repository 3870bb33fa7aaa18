// SPDX-License-Identifier: GPL-2.0-or-later
// A sharee found the way the search field finds one: the server user ann offered by the
// server's sharee search, searched for with "an". Header only, for the sharing tests.
#pragma once

#include "folderfixture.h"
#include "shareemodel.h"
#include "sharingapi.h"
#include "sharingreplies.h"

#include <QJsonArray>
#include <QSignalSpy>

namespace SKV {
namespace Test {

// Null when the search found nobody.
inline ShareePtr searchForAnn(FolderFixture &fixture)
{
    fixture.server.sharing().setShareeCandidates({QJsonObject{{QStringLiteral("group"), QStringLiteral("users")},
        {QStringLiteral("label"), QStringLiteral("Ann")}, {QStringLiteral("shareType"), 0}, {QStringLiteral("shareWith"), QStringLiteral("ann")}}});
    ShareeModel sharees;
    sharees.setAccountState(fixture.state.data());
    QSignalSpy ready(&sharees, &ShareeModel::shareesReady);
    sharees.setSearchString(QStringLiteral("an"));
    fixture.clock.advance(std::chrono::milliseconds(ShareeModel::debounceMs));
    // The emptied rows, then the reply's.
    if (!QTest::qWaitFor([&ready] { return ready.size() >= 2; }, replyBoundMs))
        return {};
    return sharees.index(0).data(ShareeModel::ShareeRole).value<ShareePtr>();
}

} // namespace Test
} // namespace SKV
