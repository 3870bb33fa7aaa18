// SPDX-License-Identifier: GPL-2.0-or-later
// A shared library without plug-in metadata, installed under a plug-in's name by the tests.
extern "C" int vantoraTestNotAPlugin()
{
    return 42;
}
