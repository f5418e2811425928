// Masks passwords in texts before they are quoted in the activity log: the
// content of every XML element, and the value of every XML attribute, whose
// name contains "password" or "pwd" in any letter case, and the password of
// a URL (scheme://user:password@host). Markup written as character entities
// (&lt;Password&gt;...) is masked the same way.
#ifndef VELSTORE_COMMON_SECRET_MASK_H_
#define VELSTORE_COMMON_SECRET_MASK_H_

#include <string>
#include <string_view>

inline constexpr std::string_view kSecretMask = "********";

std::string MaskSecrets(std::string_view text);

#endif  // VELSTORE_COMMON_SECRET_MASK_H_
