// SPDX-License-Identifier: GPL-2.0-or-later
#include "webviewpageurlrequestinterceptor.h"

#include "webview.h"

namespace SKV {

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // Requests without initiator are top-level navigations; resources of a page pass unmarked.
    if (!info.initiator().isEmpty())
        return;
    info.setHttpHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    qCDebug(lcWizardWebview) << info.requestMethod() << "add extra header" << "OCS-APIREQUEST";
}

} // namespace SKV
