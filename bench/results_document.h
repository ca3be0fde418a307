// A results.json shaped like the research worker's, for the results benchmarks: 20 years of daily equity and as
// many trades as bring it just under the size asked for. Written piece by piece, so a benchmark can put it in
// a file without holding it in memory.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace orvo::bench {

// The process's high-water mark of resident memory.
inline long max_rss_kib() {
    // The struct starts zeroed, so a failed call would read as 0. On Linux ru_maxrss is in KiB and
    // never falls during the process's life, so what one step added shows only as the difference
    // between a reading before it and one after.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Varying `i` makes the segments differ while the counts still add up: i = 2 gives netReturn
// 0.200000, 102 trades, 99 long and 3 short. Doubled braces come out of fmt as single ones.
inline std::string results_metric(int i) {
    return fmt::format(R"({{"netReturn":{:.6f},"cagr":0.0712,"sharpe":1.234,"sortino":1.9,"calmar":null,)"
                       R"("maxDrawdown":-0.183,"profitFactor":1.41,"winRate":0.47,"avgWin":812.5,"avgLoss":-401.25,)"
                       R"("expectancyR":0.12,"trades":{},"avgHoldingBars":7.5,"exposure":0.31,"turnover":4.2,)"
                       R"("costs":1234.5,"longReturn":0.2,"shortReturn":-0.01,"longTrades":{},"shortTrades":3,"days":5040}})",
                       0.1 * i, 100 + i, 97 + i);
}

// Calls `put(text)` for each piece, in order; the pieces add up to fewer than `target_bytes` bytes.
template <class Put>
void write_results_document(std::string_view id, std::size_t target_bytes, Put&& put) {
    // Bytes handed to `put` so far; the trade loop below decides from it when to stop.
    std::size_t written = 0;
    // The view points into a string that dies after the call, so `put` must copy or write the text
    // before it returns.
    auto emit = [&](std::string const& text) {
        written += text.size();
        put(std::string_view(text));
    };
    // Only this first literal goes through fmt; the ones joined to it are plain text, hence their
    // single braces. `id` goes in unescaped, so it must hold no quote or backslash.
    emit(fmt::format(R"({{"id":"{}","strategyVersionId":"STV-0001","mode":"research",)", id) +
         R"("createdAt":"2026-12-16T21:00:00Z","period":{"start":"2000-01-03","end":"2019-12-31",)"
         R"("inSampleEnd":"2011-12-30","validationEnd":"2015-12-31","holdoutStart":"2020-01-02"},)"
         R"("dataVersions":{"bars:AAA":"5f1c","bars:BBB":"9e2d"},"codeVersion":"0.1.0+abc",)"
         R"("costModel":{"commissionBps":1,"slippageBps":2,"multiplier":1.0,"perSide":true},)"
         R"("lowPowerWarning":null,"segments":{"full":)" +
         results_metric(0) + R"(,"in_sample":)" + results_metric(1) + R"(},"gross":{"full":)" + results_metric(2) +
         R"(},"equity":[)");
    // 5,040 rows are 20 years of 252 days. Days stop at 28, so every date exists, but within a
    // year they are neither sorted nor unique: d = 253 gives 2001-02-02 with equity 100822.2500.
    for (int d = 0; d < 5040; ++d)
        emit(fmt::format(R"({}{{"date":"20{:02}-{:02}-{:02}","equity":{:.4f},"grossEquity":{:.4f},)"
                         R"("benchmark":{:.4f},"drawdown":-0.0{},"exposure":0.{},"segment":"in_sample"}})",
                         d ? "," : "", d / 252, d % 12 + 1, d % 28 + 1, 100000.0 + d * 3.25, 100000.0 + d * 3.5,
                         100000.0 + d * 2.75, d % 97, d % 10));
    emit(R"(],"monthly":[],"yearly":[],"trades":[)");
    // Built before the trades because its length counts towards the limit they must stay under.
    std::string const tail =
        R"(],"distribution":{"r":[{"x0":-1,"x1":0,"count":5}],"pnl":[]},"bySymbol":[],"byRegime":[],)"
        R"("scoreVsR":[],"scoreBuckets":[],"walkForward":null,"sensitivity":null,"ablation":null,)"
        R"("monteCarlo":null,"control":null,"benchmark":[],"stats":{"tStatR":2.1,)"
        R"("expectancyCi95":[0.01,0.2],"deflatedSharpe":0.9,"nTrials":12,"pbo":null},"warnings":["a"]})";
    // The 600 leaves room for one more trade, which is shorter than that, so the tail still fits
    // after the last one. A target smaller than the fixed parts gets no trades at all, and the
    // document is then longer than the target.
    for (int t = 0; written + tail.size() + 600 < target_bytes; ++t)
        emit(fmt::format(
            R"({}{{"id":"AAA-{}","symbol":"AAA","direction":"{}","zoneId":null,"score":{:.6f},)"
            R"("signalDate":"2004-03-{:02}","entryDate":"2004-03-{:02}","entryPrice":{:.4f},"stop":{:.4f},)"
            R"("target":{:.4f},"exitDate":"2004-04-{:02}","exitPrice":{:.4f},"exitReason":"target",)"
            R"("shares":{:.6f},"grossPnl":{:.4f},"costs":{:.4f},"dividends":0.0,"netPnl":{:.4f},"r":{:.6f},)"
            R"("holdingBars":{},"mfeR":{:.6f},"maeR":{:.6f},"ambiguous":false,"segment":"in_sample",)"
            R"("reason":"close > high_20 on 2004-03-{:02}"}})",
            t ? "," : "", t, t % 3 ? "long" : "short", 0.001 * t, t % 28 + 1, t % 28 + 1, 50 + t * 0.01, 48 + t * 0.01,
            54 + t * 0.01, t % 28 + 1, 53.5 + t * 0.01, 500.0 / (1 + t % 7), 250.5 + t, 1.25, 249.25 + t,
            0.2491 + t * 1e-6, t % 20 + 1, 2.5, -0.75, t % 28 + 1));
    // Closes the trades array and the document; without it the pieces are not valid JSON.
    emit(tail);
}

}  // namespace orvo::bench
