// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end encryption state of an item: the form stored with a journal record and the
// form a sync item carries, with the conversions between them.
#pragma once

namespace SKV {
namespace EncryptionStatusEnums {

enum class JournalDbEncryptionStatus : int {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2Invalid = 2,
    EncryptedMigratedV1_2 = 3,
};

enum class ItemEncryptionStatus : int {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2 = 2,
};

ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status);
JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status);

} // namespace EncryptionStatusEnums
} // namespace SKV
