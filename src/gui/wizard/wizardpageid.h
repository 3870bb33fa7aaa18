// SPDX-License-Identifier: GPL-2.0-or-later
// Ids of the account setup wizard's pages; the pages name their successors by them.
#pragma once

namespace SKV {

enum WizardPageId : int {
    WelcomePageId = 0,
    ServerSetupPageId = 1,
    HttpCredsPageId = 2,
    OAuthCredsPageId = 3,
    Flow2AuthCredsPageId = 4,
    WebViewPageId = 5,
    AdvancedSetupPageId = 6,
};

} // namespace SKV
