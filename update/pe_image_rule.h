#pragma once
// What an update file says about itself in its PE headers: the machine it
// is built for, whether it is a program or a library, and the file version
// and product of its version resource. Read from the file's bytes alone, every offset
// checked against them: the bytes come from the network.
#include <cstdint>
#include <optional>
#include <string_view>

#include "update/version_resource_rule.h"
#include "update/version_rule.h"

namespace corvalen {

struct PeImage {
    std::uint16_t machine = 0;  // IMAGE_FILE_HEADER.Machine
    bool library = false;       // IMAGE_FILE_DLL
    bool runnable = false;      // IMAGE_FILE_EXECUTABLE_IMAGE and a Windows GUI or console subsystem
    // FILEVERSION of the version resource; none when there is no readable one.
    std::optional<ProgramVersion> fileVersion;
    // The product its version resource names; none when it names none.
    std::optional<ProductIdentity> product;

    // A program (not a library) that starts on a machine of type `ownMachine`.
    bool isProgramFor(std::uint16_t ownMachine) const noexcept { return runnable && !library && machine == ownMachine; }
};

// Nothing when the bytes are not a PE image with readable headers.
std::optional<PeImage> readPeImage(std::string_view bytes);

}  // namespace corvalen
