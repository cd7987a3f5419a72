// The simulated board's command reader, fed the same bytes in two pacings: all at once and cut
// into reads wherever the fuzzer likes. A real line can deliver either, so both must carry out
// the same commands with the same replies, and every command carried out is a well-formed one.
#include "simulatedboard.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace varnok;

namespace {

bool wellFormedCommand(const QByteArray &command)
{
    return command.size() == 4 && command[0] == 'O' && command[1] >= '1' && command[1] <= '4' &&
           (command[2] == 'A' || command[2] == 'D') && command[3] == '\r';
}

bool wellFormedStatus(const QByteArray &line)
{
    if (line.size() != 6 || line[0] != 'I' || line[5] != '\r') {
        return false;
    }
    for (int i = 1; i <= 4; ++i) {
        if (line[i] != 'A' && line[i] != 'D') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    unsigned seed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    SimulatedBoard whole;
    const QList<SimulatedBoard::Reply> expected = whole.receive(stream);

    SimulatedBoard paced;
    QList<SimulatedBoard::Reply> replies;
    for (qsizetype at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (seed >> 16) % 8, stream.size() - at);
        replies += paced.receive(stream.sliced(at, length));
        at += length;
    }

    if (replies != expected || paced.statusLine() != whole.statusLine() ||
        !wellFormedStatus(paced.statusLine())) {
        std::abort();
    }
    for (const SimulatedBoard::Reply &reply : replies) {
        if (!wellFormedCommand(reply.command) || !wellFormedStatus(reply.statusLine)) {
            std::abort();
        }
    }
    for (int output = 1; output <= 4; ++output) {
        if (paced.relay(output) != whole.relay(output)) {
            std::abort();
        }
    }
    return 0;
}
