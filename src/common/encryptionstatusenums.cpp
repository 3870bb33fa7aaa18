// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptionstatusenums.h"

namespace SKV {
namespace EncryptionStatusEnums {

ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus status)
{
    switch (status) {
    case JournalDbEncryptionStatus::Encrypted:
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::NotEncrypted:
        break;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus status)
{
    switch (status) {
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::NotEncrypted:
        break;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

} // namespace EncryptionStatusEnums
} // namespace SKV
