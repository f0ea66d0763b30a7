#include "update/start_proof_rule.h"

namespace corvalen {

StartProof proofOf(IdleWait idle, std::optional<std::uint32_t> exitCode) noexcept {
    // An end within the time decides, whatever the idle wait said: under Wine
    // it reports a process that died before its loop as idle.
    if (exitCode) return *exitCode == 0 ? StartProof::Started : StartProof::Failed;
    switch (idle) {
        case IdleWait::Idle:
        case IdleWait::TimedOut: return StartProof::Started;
        case IdleWait::NotAvailable: break;
    }
    return StartProof::WaitForEnd;
}

}  // namespace corvalen
