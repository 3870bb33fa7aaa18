// SPDX-License-Identifier: GPL-2.0-or-later
// Names, addresses and fixed values of the product, in one place. The theme hands most of
// them out; nothing else should spell them again.
#pragma once

namespace SKV {
namespace Product {

constexpr const char appName[] = "Vantora";
constexpr const char appNameGUI[] = "Vantora";
// The family name; a theme whose GUI name differs from it is branded.
constexpr const char familyName[] = "Corvane";
constexpr const char vendor[] = "Brackwater";
constexpr const char configFileExtension[] = ".cfg";
// Placeholder files of the suffix virtual-files mode end with this.
constexpr const char virtualFileSuffix[] = ".vantora";

constexpr const char helpUrl[] = "https://vantora.example/vantora/";
constexpr const char updateCheckUrl[] = "https://vantora.example/client/";
constexpr const char wizardUrlHint[] = "https://cloud.vantora.example";

// OAuth2 client of the desktop program: a public client, so these are not secrets of the
// user; the configuration may still replace them per deployment.
constexpr const char oauthClientId[] = "vT3kq9ZrW2mN8xPcL5hYb7sDf4GjA6uE1oRi0wQnKzMtVy3HpXe9BcLs2dUg5FaJ";
constexpr const char oauthClientSecret[] = "Q8wEr5TyU2iOp7AsDf3GhJk9LzXc4VbNm1QwE6rTy0UiOp8AsDf2GhJk5LzXc7Vb";

constexpr const char wizardHeaderTitleColor[] = "#ffffff";
constexpr const char defaultColor[] = "#2f2f86";

constexpr long long newBigFolderSizeLimitMb = 500;

// Where the administrator's system-wide files live: this folder, "/" and appName.
constexpr const char systemConfigRoot[] = "/etc";

} // namespace Product
} // namespace SKV
