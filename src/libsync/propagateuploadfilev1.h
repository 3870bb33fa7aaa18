// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: uploads a file in one request.
// Fails its item until the real job lands.
#pragma once

#include "propagateuploadfilecommon.h"

namespace SKV {

class PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

};

} // namespace SKV
