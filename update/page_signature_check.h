#pragma once
// The maker's signature of the update page (page_signature_rule.h), checked
// with the system's CMS verification and held to the same rules as a file's
// signature (signature_check.h): any one of the section's signatures that
// verifies over exactly its values, by a certificate that passes every check
// of a file's signer, signs the page.
#include <string_view>

#include "update/signature_check.h"

namespace corvalen {

// Trusted when one of the section's signatures passes; otherwise the verdict
// of the last one tried (NotTrusted when there is none, or none verifies).
// Chains are built with revocation checked (a revoked certificate refused,
// an unknown state let through, as for a file), its retrievals bounded, so
// this may reach the network: never on the UI thread. Any thread; CRYPT32
// must have been asked for (systemLibraryReady).
SignatureVerdict checkPageSignature(std::string_view section, const SignerRules& signer);

// True when the section is signed under `updateSigner()`; false too when
// CRYPT32 cannot be loaded from the system folder.
bool pageSignedByMaker(std::string_view section) noexcept;

}  // namespace corvalen
