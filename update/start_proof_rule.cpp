#include "update/start_proof_rule.h"

namespace corvalen {

StartProof proofOf(const StartWatch& watch) noexcept {
    // An end decides, whenever it is seen: the process is gone either way.
    if (watch.exitCode) return *watch.exitCode == 0 ? StartProof::Started : StartProof::Failed;
    if (watch.windowShownAt && watch.elapsed - *watch.windowShownAt >= kWindowProofTime) return StartProof::Started;
    // A window shown too late to run its while within the time counts no more
    // than none: the old program must know within a bound.
    if (watch.elapsed >= kStartProofTime) return StartProof::EndIt;
    return StartProof::KeepWatching;
}

}  // namespace corvalen
