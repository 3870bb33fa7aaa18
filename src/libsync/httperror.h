// SPDX-License-Identifier: GPL-2.0-or-later
// The error side of network job results: the HTTP status of the failed reply and the job's
// error text. HttpResult<T> carries either a value or such an error.
#pragma once

#include "result.h"

#include <QString>

namespace SKV {

struct HttpError
{
    int code = 0;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

} // namespace SKV
