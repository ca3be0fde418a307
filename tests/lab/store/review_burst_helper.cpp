// Writes reviews of one hypothesis, three objections each, as fast as it can, and reports every stored
// review on standard output ("stored N"), until it is killed. Argument: the path of lab.db.
#include <cstdio>

#include "lab/store/debate.h"
#include "lab/store/hypotheses.h"

using namespace orvo::lab;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto opened = store::open(argv[1]);
    if (!opened) return 3;
    auto lab = std::move(opened).release_value();
    std::string hypothesis_id = "HYP-0001";
    if (!store::find_hypothesis(lab, hypothesis_id).value_or(std::nullopt)) {
        store::NewHypothesis h;
        h.author_agent = "trend";
        h.title = "Breakouts persist";
        auto made = store::insert_hypothesis(lab, h);
        if (!made) return 4;
        hypothesis_id = made->id;
    }
    for (long n = 1;; ++n) {
        store::NewReview r;
        r.hypothesis_id = hypothesis_id;
        r.reviewer_agent = "trend-critic";
        r.round = n;
        r.verdict = n % 3 == 0 ? store::ReviewVerdict::Reject : store::ReviewVerdict::NeedsRevision;
        r.summary = std::string(200 + n % 500, 's');
        r.task_id = "TSK-000001";
        for (int k = 0; k < 3; ++k)
            r.objections.push_back({"category", std::string(300, static_cast<char>('a' + k)), {"EXP-0001"},
                                    store::Severity::Major});
        if (!store::insert_review(lab, r)) return 5;
        std::printf("stored %ld\n", n);
        std::fflush(stdout);
    }
}
