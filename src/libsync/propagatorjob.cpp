// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatorjob.h"

#include "skarvelpropagator.h"

namespace SKV {

// Supplies the behaviour job classes share: a job made without an explicit parent becomes a child
// of its propagator, an abort with nothing to stop is answered at once, and Qt network errors are
// sorted into coarse categories.
PropagatorJob::PropagatorJob(SkarvelPropagator *propagator)
    : PropagatorJob(propagator, propagator)
{
}

PropagatorJob::PropagatorJob(SkarvelPropagator *propagator, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
{
}

void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // Emitted from inside the call, so a caller must have connected and set its counters before it
    // aborts.
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    const int code = error;
    // Tested first because both codes, 2 and 7, also lie inside the transport range below and
    // would otherwise come out as GenericError.
    if (code == QNetworkReply::RemoteHostClosedError || code == QNetworkReply::TemporaryNetworkFailureError)
        return ErrorCategory::NetworkError;
    // Transport, proxy, content, protocol and server errors: each group a range plus its "unknown".
    const auto within = [code](int first, int last) { return code >= first && code <= last; };
    // For example ContentNotFoundError, 203, falls between ContentAccessDenied, 201, and
    // ContentGoneError, 207, and so gives GenericError.
    if (within(QNetworkReply::ConnectionRefusedError, QNetworkReply::InsecureRedirectError)
        || code == QNetworkReply::UnknownNetworkError
        || within(QNetworkReply::ProxyConnectionRefusedError, QNetworkReply::ProxyAuthenticationRequiredError)
        || code == QNetworkReply::UnknownProxyError
        || within(QNetworkReply::ContentAccessDenied, QNetworkReply::ContentGoneError)
        || code == QNetworkReply::UnknownContentError
        || within(QNetworkReply::ProtocolUnknownError, QNetworkReply::ProtocolInvalidOperationError)
        || code == QNetworkReply::ProtocolFailure
        || within(QNetworkReply::InternalServerError, QNetworkReply::ServiceUnavailableError)
        || code == QNetworkReply::UnknownServerError) {
        return ErrorCategory::GenericError;
    }
    return ErrorCategory::NoError;
}

} // namespace SKV
