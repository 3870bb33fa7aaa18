// SPDX-License-Identifier: GPL-2.0-or-later
// Marks the login browser's top-level requests as API requests, so the server answers the
// login pages for a client. Keeps no state. Owned by the login view.
#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace SKV {

class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace SKV
