// SPDX-License-Identifier: GPL-2.0-or-later
// Gives a setting or an environment variable a value for the rest of a test case and puts the
// earlier value back when the case ends, however it ends, so that a failing case leaks nothing
// into the cases after it. Header only.
#pragma once

#include "configfile.h"

#include <QByteArray>

#include <functional>
#include <utility>

namespace SKV {
namespace Test {

template <typename T>
class ScopedSetting
{
public:
    ScopedSetting(const std::function<T()> &get, std::function<void(const T &)> set, const T &value)
        : _set(std::move(set))
        , _earlier(get())
    {
        _set(value);
    }
    ~ScopedSetting() { _set(_earlier); }

    ScopedSetting(const ScopedSetting &) = delete;
    ScopedSetting &operator=(const ScopedSetting &) = delete;

private:
    std::function<void(const T &)> _set;
    T _earlier;
};

// A switch of the configuration file, e.g.
// scopedConfigSwitch(&ConfigFile::optionalServerNotifications, &ConfigFile::setOptionalServerNotifications, false).
inline ScopedSetting<bool> scopedConfigSwitch(bool (ConfigFile::*get)() const, void (ConfigFile::*set)(bool), bool value)
{
    return ScopedSetting<bool>([get] { return (ConfigFile().*get)(); },
                               [set](const bool &on) { (ConfigFile().*set)(on); }, value);
}

// An environment variable the code under test reads, e.g. scopedEnvironment("TMPDIR", path).
inline ScopedSetting<QByteArray> scopedEnvironment(const char *name, const QByteArray &value)
{
    return ScopedSetting<QByteArray>([name] { return qgetenv(name); },
                                     [name](const QByteArray &text) { qputenv(name, text); }, value);
}

} // namespace Test
} // namespace SKV
