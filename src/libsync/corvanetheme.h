// SPDX-License-Identifier: GPL-2.0-or-later
// The product's own theme: the one Theme::instance() creates. It only adds the example server
// address shown in the setup wizard.
#pragma once

#include "theme.h"

namespace SKV {

class CorvaneTheme : public Theme
{
    Q_OBJECT
public:
    CorvaneTheme();
    QString wizardUrlHint() const override;
};

} // namespace SKV
