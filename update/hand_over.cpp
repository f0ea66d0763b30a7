#include "update/hand_over.h"

#include <string>
#include <utility>

#include "config/trace.h"
#include "toolkit/one_off_job.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
// The update's rules, but a build already there that is newer than the
// version the page names will do: the download would only bring an older
// one, and would replace it.
UpdateFileRules handOverRules(UpdateFileRules rules) {
    rules.atLeast = std::exchange(rules.exactly, std::nullopt);
    return rules;
}

HandOver handOver(const InstallPlan& plan, const std::function<void()>& starting) {
    HeldFile held = HeldFile::open(plan.programPath);
    if (!held) {
        trace(std::string(kNothingToHandOverTrace) + "cannot be opened: error " + std::to_string(::GetLastError()));
        return HandOver::NothingThere;
    }
    const UpdateFileVerdict verdict = checkUpdateFile(held.handle(), plan.programPath, handOverRules(plan.rules));
    trace(std::string(kCheckUpdateFileTrace) + narrow(plan.programPath) + "] " + std::string(verdictName(verdict)));
    if (verdict != UpdateFileVerdict::Accepted) {
        trace(std::string(kNothingToHandOverTrace) + std::string(verdictName(verdict)));
        return HandOver::NothingThere;
    }
    starting();
    const ProgramStart start = startProgram(plan.programPath);
    trace(kHandOverTrace);
    traceStart(start);
    return start.started ? HandOver::Started : HandOver::StartFailed;
}
}  // namespace

void startHandOver(const InstallPlan& plan, const std::function<void(HandOver)>& done, std::function<void()> starting) {
    if (runOneOffJob([plan, done, starting = std::move(starting)] { done(handOver(plan, starting)); })) return;
    trace("the hand-over's job could not start");
    done(HandOver::NothingThere);
}

}  // namespace corvalen
