// SPDX-License-Identifier: GPL-2.0-or-later
// The factory is all declaration; its plug-in entry points come from the meta-object compiler.
#include "xattrvfspluginfactory.h"
