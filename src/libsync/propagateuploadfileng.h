// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in: uploads a file in chunks.
// Fails its item until the real job lands.
#pragma once

#include "propagateuploadfilecommon.h"

namespace SKV {

class PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

};

} // namespace SKV
