#pragma once
// Everything an update file must be before it may take a program's name:
// signed by our signer (signature_check.h), a Windows program for this
// machine (not a library), and of the right version. The one check the
// install runs, also usable by a checking tool of its own.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/signature_check.h"
#include "update/version_resource_rule.h"
#include "update/version_rule.h"

namespace corvalen {

enum class UpdateFileVerdict {
    Accepted,
    SignatureNotTrusted,  // no signature, a broken one, or the system refused it
    ChainRefused,         // see SignatureVerdict::ChainRefused
    SignerName,
    SignerKey,
    NotAProgram,        // not a PE program for this machine: a library, another machine, no image at all
    NotOurProduct,      // its version resource names another product, or none
    NoVersion,          // no readable version resource
    NothingNewer,       // not above the version it must exceed, and the page named none: nothing to install
    NotNewer,           // its version is not above the one it must exceed
    NotThePagesVersion  // its version is not the one the page names, or below it
};

struct UpdateFileRules {
    SignerRules signer;
    std::uint16_t machine = 0;                 // IMAGE_FILE_HEADER.Machine the file must carry
    std::optional<ProgramVersion> newerThan;   // none: any version will do (a file already ours)
    std::optional<ProgramVersion> exactly;     // the version the page names, if it does
    // The product it must name (see ProductIdentity); none: any, or none at all.
    std::optional<ProductIdentity> product;
    // The lowest version it may have: a build already there that is newer
    // than the one the page names will do as well as that one.
    std::optional<ProgramVersion> atLeast;
};

// The whole check, read through `file` (open for reading): the signature
// through the handle, then the PE headers and the version from the very
// bytes it holds. `path` only tells WinVerifyTrust the kind of file.
UpdateFileVerdict checkUpdateFile(HANDLE file, const std::wstring& path, const UpdateFileRules& rules);

// A short English name of the verdict ("accepted", "not newer", ...).
std::string_view verdictName(UpdateFileVerdict verdict) noexcept;

// The running program's own file version, product and machine, from its
// loaded image. An unreadable product is an empty one, which no file names.
ProgramVersion runningVersion() noexcept;
ProductIdentity runningProduct();
std::uint16_t runningMachine() noexcept;

// The rules of an update of this program: our signer, our machine, our
// product, newer than we are, and the page's version when it names one.
UpdateFileRules updateRules(std::optional<ProgramVersion> pageVersion);
// The rules a file already under the page's name must pass to be replaced:
// ours (our signer, a program of this machine, our product) in any version.
UpdateFileRules ownFileRules();

}  // namespace corvalen
