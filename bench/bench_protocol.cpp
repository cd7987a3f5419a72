#include "lineassembler.h"
#include "panelactions.h"
#include "protocol.h"

#include <benchmark/benchmark.h>

#include <QList>

#include <random>

using namespace varnok;

// The pause between a command's characters.
static void BM_Delay(benchmark::State &state)
{
    for (auto _ : state) {
        PanelActions::Delay();
    }
}
BENCHMARK(BM_Delay)->Unit(benchmark::kMicrosecond);

// The same count at other lengths: its time must grow in step with the count, which shows the
// build neither dropped nor shortened it.
static void BM_CountTo(benchmark::State &state)
{
    const auto last = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        countTo(last);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountTo)
    ->Arg(PauseCount / 4)
    ->Arg(PauseCount / 2)
    ->Arg(PauseCount)
    ->Arg(PauseCount * 2)
    ->Arg(PauseCount * 4)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// Status lines through the line assembler, arriving in reads of random length as a real line
// delivers them.
static void BM_LineAssembler(benchmark::State &state)
{
    QByteArray stream;
    std::mt19937 random(1);
    const char states[] = {'A', 'D'};
    constexpr int Lines = 10000;
    for (int i = 0; i < Lines; ++i) {
        stream += 'I';
        for (int k = 0; k < InputCount; ++k) {
            stream += states[random() & 1];
        }
        stream += '\r';
    }
    QList<QByteArrayView> reads;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype length = std::min<qsizetype>(1 + random() % 16, stream.size() - at);
        reads << QByteArrayView(stream).sliced(at, length);
        at += length;
    }

    LineAssembler assembler;
    int on = 0;
    for (auto _ : state) {
        for (QByteArrayView read : reads) {
            assembler.feed(read, [&](const InputStates &inputs) { on += inputs[0]; });
        }
    }
    benchmark::DoNotOptimize(on);
    state.SetItemsProcessed(state.iterations() * Lines);
    state.SetLabel("items = status lines");
}
BENCHMARK(BM_LineAssembler);

BENCHMARK_MAIN();
