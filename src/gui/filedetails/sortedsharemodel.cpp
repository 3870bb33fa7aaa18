// SPDX-License-Identifier: GPL-2.0-or-later
#include "sortedsharemodel.h"

#include "sharemodel.h"

namespace SKV {

// Keeps the rows of a share model in display order through a proxy that sorts itself. The
// constructor asks once for an ascending sort, and the proxy then calls the comparison for pairs
// of source rows. A comparison takes both shares from ShareRole, ranks them by kind, and only
// between two shares of the same kind looks at the label or the recipient.
Q_LOGGING_CATEGORY(lcSortedShareModel, "com.corvane.sortedsharemodel")

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The proxy remembers column and order, so this may come before a source model is set.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!left.isValid() || !right.isValid())
        return false;
    const auto leftShare = left.data(ShareModel::ShareRole).value<SharePtr>();
    const auto rightShare = right.data(ShareModel::ShareRole).value<SharePtr>();
    if (!leftShare || !rightShare)
        return false;

    const Share::ShareType leftType = leftShare->getShareType();
    const Share::ShareType rightType = rightShare->getShareType();
    if (leftType == Share::TypePlaceholderLink)
        return true;
    if (leftType == Share::TypeInternalLink)
        return false;
    if (rightType == Share::TypePlaceholderLink)
        return false;
    if (rightType == Share::TypeInternalLink)
        return true;
    if (leftType == Share::TypeLink && rightType != Share::TypeLink)
        return true;
    if (rightType == Share::TypeLink && leftType != Share::TypeLink)
        return false;
    // Links are dealt with above; the remaining kinds are grouped by the numeric order of their
    // enum values.
    if (leftType != rightType)
        return leftType < rightType;

    if (leftType == Share::TypeLink) {
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type."
                                          << "Left link share is null:" << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }

    const ShareePtr leftSharee = leftShare->getShareWith();
    const ShareePtr rightSharee = rightShare->getShareWith();
    // A share without a recipient goes after one that has one; if both lack one, neither is less
    // and they count as equal.
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace SKV
