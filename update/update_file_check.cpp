#include "update/update_file_check.h"

#include <string_view>

#include "update/file_view.h"
#include "update/pe_image_rule.h"

namespace corvalen {

namespace {

// NotTrusted and a value outside the enum both end in the refusal at the bottom, so a verdict
// added without a case here is refused, not accepted.
UpdateFileVerdict verdictOf(SignatureVerdict signature) noexcept {
    switch (signature) {
        case SignatureVerdict::Trusted: return UpdateFileVerdict::Accepted;
        case SignatureVerdict::ChainRefused: return UpdateFileVerdict::ChainRefused;
        case SignatureVerdict::SignerName: return UpdateFileVerdict::SignerName;
        case SignatureVerdict::SignerKey: return UpdateFileVerdict::SignerKey;
        case SignatureVerdict::NotTrusted: break;
    }
    return UpdateFileVerdict::SignatureNotTrusted;
}

const IMAGE_NT_HEADERS* ownHeaders() noexcept {
    auto* base = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

}  // namespace

UpdateFileVerdict checkUpdateFile(HANDLE file, const std::wstring& path, const UpdateFileRules& rules) {
    if (UpdateFileVerdict signed_ = verdictOf(checkSignature(file, path, rules.signer));
        signed_ != UpdateFileVerdict::Accepted)
        return signed_;
    FileView view(file);
    std::optional<PeImage> image = readPeImage(view.bytes());
    if (!image || !image->isProgramFor(rules.machine)) return UpdateFileVerdict::NotAProgram;
    // Another program the maker signs, or another build of ours (the test
    // build beside the release build), is never taken for this one.
    if (rules.product && image->product != rules.product) return UpdateFileVerdict::NotOurProduct;
    if (!image->fileVersion)
        return rules.newerThan || rules.exactly || rules.atLeast ? UpdateFileVerdict::NoVersion : UpdateFileVerdict::Accepted;
    // A page that names no version offers whatever its address serves; when
    // that is not newer than we are (the build the page still serves, while
    // the user already took a newer one elsewhere), there is nothing to
    // install, and nothing wrong.
    if (rules.newerThan && !rules.exactly && !rules.atLeast && !(*image->fileVersion > *rules.newerThan))
        return UpdateFileVerdict::NothingNewer;
    if (rules.newerThan && !(*image->fileVersion > *rules.newerThan)) return UpdateFileVerdict::NotNewer;
    if (rules.exactly && *image->fileVersion != *rules.exactly) return UpdateFileVerdict::NotThePagesVersion;
    if (rules.atLeast && *image->fileVersion < *rules.atLeast) return UpdateFileVerdict::NotThePagesVersion;
    return UpdateFileVerdict::Accepted;
}

std::string_view verdictName(UpdateFileVerdict verdict) noexcept {
    switch (verdict) {
        case UpdateFileVerdict::Accepted: return "accepted";
        case UpdateFileVerdict::SignatureNotTrusted: return "signature not trusted";
        case UpdateFileVerdict::ChainRefused: return "certificate chain refused";
        case UpdateFileVerdict::SignerName: return "another signer's name";
        case UpdateFileVerdict::SignerKey: return "signer key not pinned";
        case UpdateFileVerdict::NotAProgram: return "not a program for this machine";
        case UpdateFileVerdict::NotOurProduct: return "another product";
        case UpdateFileVerdict::NoVersion: return "no version resource";
        case UpdateFileVerdict::NothingNewer: return "nothing newer";
        case UpdateFileVerdict::NotNewer: return "not newer";
        case UpdateFileVerdict::NotThePagesVersion: return "not the page's version";
    }
    return "unknown";
}

namespace {
// Our own VS_VERSIONINFO, as the loader mapped it; empty when there is none.
std::string_view ownVersionResource() noexcept {
    // A null module means the running executable. The resource is part of its mapped image, so the
    // returned view needs no freeing.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    return data ? std::string_view(static_cast<const char*>(data), ::SizeofResource(nullptr, found)) : std::string_view();
}
}  // namespace

ProgramVersion runningVersion() noexcept {
    // No memory for the names read beside it ends the process (toolkit/out_of_memory.h).
    std::optional<VersionInfo> own = readVersionInfo(ownVersionResource());
    return own ? own->fileVersion : ProgramVersion{};
}

ProductIdentity runningProduct() {
    std::optional<VersionInfo> own = readVersionInfo(ownVersionResource());
    return own && own->product ? *own->product : ProductIdentity{};
}

// The machine this build was made for, not the processor's: an x86 build on x64 Windows gives x86.
std::uint16_t runningMachine() noexcept { return ownHeaders()->FileHeader.Machine; }

// Filled by position: the running version is the limit to exceed, the page's version the one to
// match exactly. Keep that order.
UpdateFileRules updateRules(std::optional<ProgramVersion> pageVersion) {
    return {updateSigner(), runningMachine(), runningVersion(), pageVersion, runningProduct()};
}

// No version limits, because our own file could never be newer than itself.
UpdateFileRules ownFileRules() { return {updateSigner(), runningMachine(), std::nullopt, std::nullopt, runningProduct()}; }

}  // namespace corvalen
