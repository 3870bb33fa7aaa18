// SPDX-License-Identifier: GPL-2.0-or-later
#include "xattrwrapper.h"

#include "productconstants.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <sys/xattr.h>

namespace SKV {

namespace {

constexpr char placeholderAttribute[] = "user.corvane.hydrate_exec";
constexpr int maxValueSize = 256;

std::atomic<XAttrWrapper::SetXattrCall> setxattrCall { &::setxattr };

// The stored value ends with the zero byte xattrSet writes, which is not part of the value.
Optional<QByteArray> xattrGet(const QByteArray &path, const QByteArray &name)
{
    char buffer[maxValueSize];
    const ssize_t size = ::getxattr(path.constData(), name.constData(), buffer, sizeof(buffer));
    if (size < 0)
        return {};
    return QByteArray(buffer, size > 0 ? int(size) - 1 : 0);
}

bool xattrSet(const QByteArray &path, const QByteArray &name, const QByteArray &value)
{
    return setxattrCall.load()(path.constData(), name.constData(), value.constData(), size_t(value.size()) + 1, 0) == 0;
}

} // namespace

namespace XAttrWrapper {

bool hasCorvanePlaceholderAttributes(const QString &path)
{
    // The product constant, not the theme: this runs on the directory reader's thread too.
    const auto value = xattrGet(QFile::encodeName(path), placeholderAttribute);
    return value && *value == QByteArray(Product::appName);
}

Result<void, QString> addCorvanePlaceholderAttributes(const QString &path)
{
    if (!xattrSet(QFile::encodeName(path), placeholderAttribute, Product::appName))
        return QStringLiteral("Failed to set the extended attribute");
    return {};
}

Result<void, QString> removeCorvanePlaceholderAttributes(const QString &path)
{
    if (::removexattr(QFile::encodeName(path).constData(), placeholderAttribute) != 0 && errno != ENODATA)
        return qt_error_string(errno);
    return {};
}

void setSetxattrCall(SetXattrCall call)
{
    setxattrCall = call ? call : &::setxattr;
}

} // namespace XAttrWrapper
} // namespace SKV
